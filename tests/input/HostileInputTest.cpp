// Inputs that are no regular files (a pipe, a link to /dev/zero) are refused at once by the
// factory and by the readers themselves; links to regular files still read; PLY headers with
// endless lines or without end are refused.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Model.h"
#include "input/EndsInChild.h"
#include "input/ModelInput.h"
#include "input/ModelInputObj.h"
#include "input/ModelInputPly.h"
#include "input/PlyFile.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using namespace PELK;
using namespace vantrel_test;
namespace fs = std::filesystem;

namespace {

const char kTriangleObj[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
const char kTrianglePly[] =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";

// Prints why a check in the child failed.
bool report(bool ok, const std::string& what) {
    if (!ok) std::fprintf(stderr, "%s\n", what.c_str());
    return ok;
}

std::shared_ptr<ModelInput> readerFor(const std::string& path) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".ply") == 0) return std::make_shared<ModelInputPly>(path);
    return std::make_shared<ModelInputObj>(path);
}

class HostileInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() { installModelInputs(); }
};

TEST_F(HostileInput, NonRegularFilesAreRefusedAtOnceAndLinksToFilesRead) {
    TempDir dir("hostile");
    writeFile(dir / "good.obj", kTriangleObj);
    writeFile(dir / "good.ply", kTrianglePly);
    for (const char* name : {"fifo.obj", "fifo.ply"}) ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.obj");
    fs::create_symlink("/dev/zero", dir / "zero.ply");
    fs::create_symlink(dir / "fifo.obj", dir / "to-fifo.obj");
    fs::create_symlink(dir / "good.obj", dir / "link.obj");
    fs::create_symlink("good.ply", dir / "link.ply");

    struct Case {
        const char* name;
        bool reads;
    };
    const std::vector<Case> cases = {
        {"fifo.obj", false}, {"fifo.ply", false}, {"zero.obj", false}, {"zero.ply", false},
        {"to-fifo.obj", false}, {"link.obj", true}, {"link.ply", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        EXPECT_TRUE(endsInChild([&] {
            LogCapture log;
            // Through the factory, as a run reads its inputs.
            const auto reader = ModelInput::create(path);
            Model model;
            if (!c.reads)
                return report(!reader, "the factory gave a reader") &&
                       report(log.has(google::GLOG_ERROR, "input is not a regular file:" + path),
                              "no ERROR line naming the file");
            if (!report(reader && reader->load(model) && model.meshes.size() == 1, "the link did not read"))
                return false;
            // The reader itself, as if the file had been swapped after the factory looked.
            Model direct;
            return report(readerFor(path)->load(direct) && direct.meshes.size() == 1, "the reader did not read");
        }));
        if (!c.reads) {
            EXPECT_TRUE(endsInChild([&] {
                LogCapture log;
                Model model;
                return report(!readerFor(path)->load(model), "the reader read it") &&
                       report(log.hasAll(google::GLOG_ERROR, {path, "not a regular file"}),
                              "no ERROR line naming the file");
            }));
        }
    }
}

TEST(PlyHeaderBounds, EndlessLinesAndHeadersAreRefused) {
    TempDir dir("ply-header");
    const std::string head = "ply\nformat ascii 1.0\n";
    const std::string body =
        "element vertex 3\nproperty float x\nproperty float y\nproperty float z\nelement face 1\n"
        "property list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    // Comment lines that fill the header to `lines` lines with the 2 lines before and the 7 after.
    auto filledTo = [&](size_t lines) {
        std::string comments;
        for (size_t i = 0; i + 9 < lines; i++) comments += "comment " + std::to_string(i) + "\n";
        return head + comments + body;
    };
    const std::string longest = "comment " + std::string(kPlyMaxHeaderLineLength - 8, 'x') + "\n";
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // null: the header is read
    };
    const std::vector<Case> cases = {
        {"longest line", head + longest + body, nullptr},
        {"a line one byte longer", head + "x" + longest + body, "a line longer than"},
        {"a line without end", head + "comment " + std::string(1 << 20, 'x'), "a line longer than"},
        {"a first line without end", std::string(1 << 20, 'p'), "not a ply file"},
        {"the most lines", filledTo(kPlyMaxHeaderLines), nullptr},
        {"one line more", filledTo(kPlyMaxHeaderLines + 1), "more than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "header.ply";
        writeFile(path, c.bytes);
        LogCapture log;
        const auto file = ply_open_for_reading(path.string());
        if (!c.error) {
            ASSERT_TRUE(file);
            Model model;
            EXPECT_TRUE(ModelInputPly(path.string()).load(model));
            continue;
        }
        EXPECT_FALSE(file);
        EXPECT_TRUE(log.hasAll(google::GLOG_ERROR, {c.error, path.string()}));
    }
}

}  // namespace
