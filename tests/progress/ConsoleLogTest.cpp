// The console's log sink: which WARNING lines it shows and counts for the run's last line; the
// interruption's line.
#include "progress/Console.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include <glog/logging.h>
#include <gtest/gtest.h>

#include "platform/util/InputWarning.h"
#include "platform/util/RepeatedLine.h"
#include "support/TestSupport.h"

using vantrel_test::readFile;
using vantrel_test::TempDir;

namespace {

// Standard error goes to a file while one lives.
class StderrToFile {
public:
    explicit StderrToFile(const std::filesystem::path& file) : saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrToFile() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }

private:
    const int saved_;
};

}  // namespace

// Lines a user cannot act on (those of the README example's run) stay in the log; the ones about
// the input are shown and counted, a repeated one's note and summary too.
TEST(ConsoleLog, ShowsAndCountsOnlyTheWarningsAboutTheInput) {
    TempDir dir{"consolelog"};
    FLAGS_log_dir = dir.str();
    if (!google::IsGoogleLoggingInitialized()) google::InitGoogleLogging("test_progress");
    PELK::showLogOnConsole();
    const size_t before = PELK::loggedInputWarnings();
    {
        const StderrToFile console(dir / "console.txt");
        LOG(WARNING) << "atlas break by nextAltLasPixels > sta.refsPixels:o_16_35714_-5357_2";
        LOG(WARNING) << "find invalide triangle count:2 node:o_17_71428_-10715_5";
        LOG_INPUT_WARNING << "texture file not read:/data/wall.png model:/data/block.obj";
        static PELK::RepeatedLine over("reach maxlevel but vCount > options.maxVertexCount", google::GLOG_WARNING, 1,
                                       true);
        for (int node = 0; node < 3; ++node)
            if (over.take()) LOG_INPUT_WARNING << "reach maxlevel but vCount > options.maxVertexCount:" << node;
        over.summarise();
    }
    // The texture, the first repeated line, its note and its summary.
    EXPECT_EQ(PELK::loggedInputWarnings() - before, 4u);
    const std::string shown = readFile(dir / "console.txt");
    for (const char* text : {"] texture file not read:/data/wall.png model:/data/block.obj",
                             "] reach maxlevel but vCount > options.maxVertexCount:0",
                             "] reach maxlevel but vCount > options.maxVertexCount: further lines of this kind",
                             "] reach maxlevel but vCount > options.maxVertexCount: 2 more lines not shown"})
        EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
    for (const char* text : {"atlas break", "find invalide", "options.maxVertexCount:1"})
        EXPECT_EQ(shown.find(text), std::string::npos) << text << "\n" << shown;
}

// The interruption's line is the console's last even while another thread keeps writing lines: a
// child writes from a thread without pause and signals itself.
TEST(ConsoleInterrupt, TheLineIsTheLastOneWhileOtherThreadsWrite) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        SCOPED_TRACE(attempt);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::fflush(stderr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ends[0]);
            dup2(ends[1], STDERR_FILENO);
            close(ends[1]);
            // A job started in the background of a script inherits SIGINT ignored, which the
            // program keeps.
            std::signal(SIGINT, SIG_DFL);
            PELK::showInterruptOnConsole();
            PELK::setInterruptNote("the earlier tile set is unchanged");
            std::thread writer([] {
                for (;;) PELK::writeConsoleLine("vantrel: a line");
            });
            writer.detach();
            usleep(2000);
            kill(getpid(), SIGINT);
            for (;;) pause();
        }
        close(ends[1]);
        std::string console;
        char buffer[65536];
        for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR) continue;
            ASSERT_GT(got, 0);
            console.append(buffer, size_t(got));
        }
        close(ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "wait status " << status;
        const std::string last = "vantrel: the run was interrupted (SIGINT); the earlier tile set is unchanged\n";
        ASSERT_GE(console.size(), last.size());
        EXPECT_EQ(console.substr(console.size() - last.size()), last);
    }
}
