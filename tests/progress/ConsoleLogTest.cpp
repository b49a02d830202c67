// The console's log sink: which WARNING lines it shows and counts for the run's last line.
#include "progress/Console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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
