#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"

using namespace vantrel_test;
namespace fs = std::filesystem;

namespace {

struct RunResult {
    int code;
    std::string output;  // standard output and error
};

std::string quoted(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

RunResult run(const fs::path& program, const std::string& args, const fs::path& workDir = fs::current_path()) {
    const std::string command =
        "cd " + quoted(workDir.string()) + " && " + quoted(program.string()) + " " + args + " 2>&1";
    RunResult result{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

fs::path program() { return binaryDir() / "src" / "app" / "vantrel"; }

bool hasErrorLog(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("vantrel.", 0) == 0 && name.find(".log.ERROR.") != std::string::npos) return true;
    }
    return false;
}

}  // namespace

TEST(Program, PrintsItsVersion) {
    const RunResult r = run(program(), "--version");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.output.find("version 1.0.1"), std::string::npos) << r.output;
}

TEST(Program, HelpListsUsageAndFlags) {
    const RunResult r = run(program(), "--help");
    for (const char* text : {"usage：vantrel.exe --task=c:\\work\\task.json", "任务文件", "任务报告名称",
                             "任务报告服务器", "像素大小-仅用作调试算法", "重建深度-仅用作调试算法",
                             "tcp://127.0.0.1:5555", "newtask"}) {
        EXPECT_NE(r.output.find(text), std::string::npos) << text;
    }
}

// No task in any form ends with exit code 1; every flag of the program is accepted on the way.
TEST(Program, ExitsWithOneWithoutATask) {
    TempDir dir("app");
    writeFile(dir / "null.json", "null");
    writeFile(dir / "object.json", "{}");
    writeFile(dir / "array.json", "[]");
    writeFile(dir / "broken.json", "{\"inputs\": [");
    writeFile(dir / "number.json", "42");
    writeFile(dir / "list.json", "[{\"file\": \"a.obj\"}]");
    const std::string logDir = " --log_dir=" + quoted(dir.str());
    const std::string cases[] = {
        "",
        "--taskname=x --taskserver=tcp://127.0.0.1:1 --pixelSize=256 --reconDepth=10",
        "--task=" + quoted((dir / "missing.json").string()),
        "--task=" + quoted(dir.str()),
        "--task=" + quoted((dir / "null.json").string()),
        "--task=" + quoted((dir / "object.json").string()),
        "--task=" + quoted((dir / "array.json").string()),
        "--task=" + quoted((dir / "broken.json").string()),
        "--task=" + quoted((dir / "number.json").string()),
        "--task=" + quoted((dir / "list.json").string()),
    };
    for (const std::string& args : cases) {
        const RunResult r = run(program(), args + logDir);
        EXPECT_EQ(r.code, 1) << args << "\n" << r.output;
    }
    EXPECT_NE(run(program(), "--no_such_flag" + logDir).code, 0);
}

// Logs go to the executable's real folder (also when started through a link), or to the current
// folder when that one is not writable.
TEST(Program, LogFolderRule) {
    TempDir dir("applog");
    const fs::path bin = dir / "bin", work = dir / "work", links = dir / "links";
    fs::create_directories(bin);
    fs::create_directories(work);
    fs::create_directories(links);
    fs::copy_file(program(), bin / "vantrel");
    fs::create_symlink(bin / "vantrel", links / "vantrel");
    const std::string missingTask = "--task=" + quoted((dir / "missing.json").string());

    EXPECT_EQ(run(links / "vantrel", missingTask, work).code, 1);
    EXPECT_TRUE(hasErrorLog(bin));
    EXPECT_FALSE(hasErrorLog(work));
    EXPECT_FALSE(hasErrorLog(links));
    for (const auto& entry : fs::directory_iterator(bin)) {
        if (entry.path().filename() != "vantrel") fs::remove(entry.path());
    }

    // Root writes anywhere a mode allows nothing; an immutable folder stops it too.
    const bool root = geteuid() == 0;
    const std::string lock = "chattr +i " + quoted(bin.string()) + " 2>/dev/null";
    if (root) {
        if (std::system(lock.c_str()) != 0) GTEST_SKIP() << "cannot make a folder unwritable here";
    } else {
        fs::permissions(bin, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const RunResult r = run(bin / "vantrel", missingTask, work);
    if (root) {
        std::system(("chattr -i " + quoted(bin.string())).c_str());
    } else {
        fs::permissions(bin, fs::perms::owner_all);
    }
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_TRUE(hasErrorLog(work));
    EXPECT_FALSE(hasErrorLog(bin));
}
