#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// The dynamic loader an ELF file names.
std::string interpreterOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    Elf64_Ehdr header{};
    in.read(reinterpret_cast<char*>(&header), sizeof header);
    for (int i = 0; in && i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        in.seekg(std::streamoff(header.e_phoff + i * sizeof segment));
        in.read(reinterpret_cast<char*>(&segment), sizeof segment);
        if (segment.p_type != PT_INTERP) continue;
        std::string path(segment.p_filesz, '\0');
        in.seekg(std::streamoff(segment.p_offset));
        in.read(path.data(), std::streamsize(path.size()));
        return path.c_str();
    }
    return {};
}

// The log of one severity, whatever program name it was written under.
std::string readLog(const fs::path& folder, const std::string& severity) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > severity.size() && name.substr(name.size() - severity.size()) == severity)
            return readFile(entry.path());
    }
    return {};
}

bool hasErrorLog(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("vantrel.", 0) == 0 && name.find(".log.ERROR.") != std::string::npos) return true;
    }
    return false;
}

const char kUsageLine[] =
    "vantrel: usage: vantrel --task=TASK.json [--taskname=NAME] [--taskserver=tcp://HOST:PORT] [--log_dir=DIR]\n";

// The last console line of a run that did not convert.
std::string failedLine(int code, const fs::path& logDir) {
    return "vantrel: the run failed with exit code " + std::to_string(code) + ", see the log in " + logDir.string() +
           "\n";
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TEST(Program, PrintsItsVersion) {
    const RunResult r = run(program(), "--version");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.output.find("version 1.0.1"), std::string::npos) << r.output;
}

TEST(Program, HelpListsUsageAndFlags) {
    const RunResult r = run(program(), "--help");
    EXPECT_EQ(r.output.rfind(kUsageLine, 0), 0u) << r.output;
    for (const char* text : {"任务文件", "任务报告名称", "任务报告服务器", "像素大小-仅用作调试算法", "重建深度-仅用作调试算法",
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
        // Without --task the console says how to start the program; either way how the run ended.
        EXPECT_EQ(r.output.find(kUsageLine) != std::string::npos, args.find("--task=") == std::string::npos)
            << args << "\n" << r.output;
        EXPECT_TRUE(endsWith(r.output, failedLine(1, dir.path()))) << args << "\n" << r.output;
    }
    EXPECT_NE(run(program(), "--no_such_flag" + logDir).code, 0);
}

// libgomp reads its wait settings when it is loaded, before main: without the user's own, the
// program starts itself again with a short spin, which the runtime shows (OMP_DISPLAY_ENV). A user's
// setting is kept, and the line names what is in force.
TEST(Program, OpenMpWaitIsSetBeforeTheRuntimeLoadsAndTheUsersIsKept) {
    TempDir dir("appwait");
    const struct {
        const char* environment;
        const char* spinCount;  // libgomp's, as the last run shows it
        const char* line;
        bool warning;
    } cases[] = {
        {"", "1000", "OpenMP threads wait: GOMP_SPINCOUNT=1000 (vantrel's setting)", false},
        {"OMP_WAIT_POLICY=active", "30000000000", "OpenMP threads wait: OMP_WAIT_POLICY=active (the user's setting, kept)",
         false},
        {"GOMP_SPINCOUNT=5000", "5000", "OpenMP threads wait: GOMP_SPINCOUNT=5000 (the user's setting, kept)", false},
        {"OMP_WAIT_POLICY=passive GOMP_SPINCOUNT=7", "7",
         "OpenMP threads wait: OMP_WAIT_POLICY=passive GOMP_SPINCOUNT=7 (the user's setting, kept)", false},
        // A mark the user left set does not stand for a run started by the program.
        {"VANTREL_OPENMP_WAIT_SET=1", "1000", "OpenMP threads wait: GOMP_SPINCOUNT=1000 (vantrel's setting)", false},
        // Values libgomp refuses are not what runs.
        {"OMP_WAIT_POLICY=garbage", "300000",
         "OpenMP threads wait: libgomp's default, spinning (the user's setting is invalid and ignored by libgomp: "
         "OMP_WAIT_POLICY=garbage)",
         true},
        {"OMP_WAIT_POLICY=garbage GOMP_SPINCOUNT=2k", "2000",
         "OpenMP threads wait: GOMP_SPINCOUNT=2k (the user's setting, kept; invalid and ignored by libgomp: "
         "OMP_WAIT_POLICY=garbage)",
         true},
        {"OMP_WAIT_POLICY='Passive ' GOMP_SPINCOUNT=lots", "0",
         "OpenMP threads wait: OMP_WAIT_POLICY=Passive  (the user's setting, kept; invalid and ignored by libgomp: "
         "GOMP_SPINCOUNT=lots)",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        const fs::path logDir = dir / "log";
        fs::remove_all(logDir);
        fs::create_directories(logDir);
        const std::string args = "--task=" + quoted((dir / "missing.json").string()) + " --log_dir=" + quoted(logDir.string());
        const std::string command = "env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT -u VANTREL_OPENMP_WAIT_SET "
                                    "OMP_DISPLAY_ENV=verbose " + std::string(c.environment) + " " +
                                    quoted(program().string());
        const RunResult r = run("/bin/sh", "-c " + quoted(command + " " + args), dir.path());
        EXPECT_EQ(r.code, 1) << r.output;
        const size_t last = r.output.rfind("GOMP_SPINCOUNT = '");
        ASSERT_NE(last, std::string::npos) << r.output;
        EXPECT_EQ(r.output.substr(last + 18, r.output.find('\'', last + 18) - last - 18), c.spinCount);
        const std::string info = readFile(logDir / "vantrel.INFO");
        EXPECT_NE(info.find(c.line), std::string::npos) << info;
        EXPECT_EQ(readFile(logDir / "vantrel.WARNING").find(c.line) != std::string::npos, c.warning);
    }
}

// The new run is the very file that runs: not the loader the program was started through (which
// would take the program's arguments for its own), nor a file that now stands at the old path.
TEST(Program, OpenMpWaitRestartRunsTheProgramsOwnFileOrNone) {
    TempDir dir("apprestart");
    const std::string loader = interpreterOf(program());
    ASSERT_FALSE(loader.empty());
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::copy_file(program(), bin / "vantrel");
    // What a deleted file's link reads as.
    writeFile(bin / "vantrel (deleted)", "#!/bin/sh\necho impostor ran\nexit 42\n");
    fs::permissions(bin / "vantrel (deleted)", fs::perms::owner_all);

    const std::string env =
        "env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT -u VANTREL_OPENMP_WAIT_SET OMP_DISPLAY_ENV=verbose ";
    const struct {
        const char* name;
        std::string command;  // ends with the program, before its arguments
        const char* spinCount;
        const char* line;
    } cases[] = {
        {"through the dynamic loader", env + quoted(loader) + " " + quoted(program().string()), "300000",
         "OpenMP threads wait: libgomp's default, spinning (GOMP_SPINCOUNT=1000 not applied: "},
        {"deleted while it runs", "exec 3<" + quoted((bin / "vantrel").string()) + " && rm " +
                                      quoted((bin / "vantrel").string()) + " && exec " + env + "/proc/self/fd/3",
         "1000", "OpenMP threads wait: GOMP_SPINCOUNT=1000 (vantrel's setting)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path logDir = dir / "log";
        fs::remove_all(logDir);
        fs::create_directories(logDir);
        const std::string args =
            "--task=" + quoted((dir / "missing.json").string()) + " --log_dir=" + quoted(logDir.string());
        const RunResult r = run("/bin/sh", "-c " + quoted(c.command + " " + args), dir.path());
        EXPECT_EQ(r.code, 1) << r.output;
        const size_t last = r.output.rfind("GOMP_SPINCOUNT = '");
        ASSERT_NE(last, std::string::npos) << r.output;
        EXPECT_EQ(r.output.substr(last + 18, r.output.find('\'', last + 18) - last - 18), c.spinCount);
        // glog names the files after argv[0], "3" when started through the descriptor.
        const std::string info = readLog(logDir, ".INFO");
        EXPECT_NE(info.find(c.line), std::string::npos) << info << r.output;
        EXPECT_EQ(readLog(logDir, ".WARNING").find("OpenMP threads wait"), std::string::npos);
    }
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

// A log folder that is missing is made; one that cannot be made or is no folder gives way to the
// executable's folder. Either way one console line says where the log goes.
TEST(Program, LogFolderIsMadeOrReplacedAndNamedOnTheConsole) {
    TempDir dir("applogdir");
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    fs::copy_file(program(), bin / "vantrel");
    writeFile(dir / "file", "x");
    const struct {
        fs::path asked;
        fs::path used;
        std::string line;
    } cases[] = {
        {dir / "logs" / "deep", dir / "logs" / "deep", "vantrel: log files in " + (dir / "logs" / "deep").string()},
        {dir / "file" / "sub", bin,
         "vantrel: log folder \"" + (dir / "file" / "sub").string() + "\" cannot be used (Not a directory), log files in " +
             bin.string()},
        {dir / "file", bin,
         "vantrel: log folder \"" + (dir / "file").string() + "\" cannot be used (not a folder), log files in " +
             bin.string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked.string());
        const RunResult r = run(bin / "vantrel", "--task=" + quoted((dir / "missing.json").string()) +
                                                     " --log_dir=" + quoted(c.asked.string()));
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_TRUE(hasErrorLog(c.used)) << r.output;
        EXPECT_NE(r.output.find(c.line + "\n"), std::string::npos) << r.output;
        size_t lines = 0;
        for (size_t at = r.output.find("vantrel: log"); at != std::string::npos;
             at = r.output.find("vantrel: log", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << r.output;
        EXPECT_TRUE(endsWith(r.output, failedLine(1, c.used))) << r.output;
        for (const auto& entry : fs::directory_iterator(bin))
            if (entry.path().filename() != "vantrel") fs::remove(entry.path());
    }
}

// A task file the run cannot use is named on the console with the reason.
TEST(Program, TaskFileProblemsAreNamedOnTheConsole) {
    TempDir dir("apptask");
    writeFile(dir / "broken.json", "{\"inputs\": [");
    const struct {
        fs::path task;
        std::string line;
    } cases[] = {
        {dir / "missing.json", "任务文件打开失败:" + (dir / "missing.json").string() + " (No such file or directory)"},
        {dir.path(), "任务文件打开失败:" + dir.str() + " (a folder)"},
        {dir / "broken.json", "任务文件解析失败:" + (dir / "broken.json").string() + " (parse error at line 1, column "},
    };
    for (const auto& c : cases) {
        const RunResult r = run(program(), "--task=" + quoted(c.task.string()) + " --log_dir=" + quoted(dir.str()));
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
        EXPECT_TRUE(endsWith(r.output, failedLine(1, dir.path()))) << r.output;
        EXPECT_EQ(r.output.find(kUsageLine), std::string::npos) << r.output;
    }
}
