// The staging folder, or a folder in it, swapped while a set is staged: the write or the publish
// fails, nothing is written outside the tile-set folder, and the folder's earlier set stays.
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/cesium/FolderFiles.h"
#include "platform/tiles/cesium/CesiumOutput.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace PELK::Cesium;
using namespace vantrel_test;

enum class When { BetweenWrites, BeforePublish, DuringMoves };
enum class Swap { SubFolderForLink, StagingForLink, StagingForFolder };

// What someone who may write the tile-set folder does: moves the staged folder away (into the
// tile-set folder, as "moved") and puts a link to `elsewhere`, or a folder of their own, in its place.
void swap(Swap how, const fs::path& dir, const fs::path& elsewhere) {
    const fs::path staging = dir / CesiumOutput::kStagingFolder;
    switch (how) {
        case Swap::SubFolderForLink:
            fs::rename(staging / "o", dir / "moved");
            fs::create_directory_symlink(elsewhere / "o", staging / "o");
            break;
        case Swap::StagingForLink:
            fs::rename(staging, dir / "moved");
            fs::create_directory_symlink(elsewhere, staging);
            break;
        case Swap::StagingForFolder:
            fs::rename(staging, dir / "moved");
            fs::copy(dir / "moved", staging, fs::copy_options::recursive);
            break;
    }
}

TEST(StagingLinks, ASwappedStagingFolderFailsTheRunWithoutWritingOutside) {
    const Files earlier = {{"tileset.json", "earlier index"}, {"o/1.b3dm", "earlier 1"}};
    // Files of the names the run writes, where the links lead.
    const Files decoys = {{"tileset.json", "not ours"}, {"o/1.b3dm", "not ours"}, {"o/2.b3dm", "not ours"}};
    const struct {
        const char* name;
        When when;
        Swap how;
    } cases[] = {
        {"a sub-folder swapped for a link between writes", When::BetweenWrites, Swap::SubFolderForLink},
        {"the staging folder swapped for a link between writes", When::BetweenWrites, Swap::StagingForLink},
        {"a sub-folder swapped for a link before the publish", When::BeforePublish, Swap::SubFolderForLink},
        {"the staging folder swapped for a link before the publish", When::BeforePublish, Swap::StagingForLink},
        {"the staging folder swapped for another before the publish", When::BeforePublish, Swap::StagingForFolder},
        {"a sub-folder swapped for a link during the moves", When::DuringMoves, Swap::SubFolderForLink},
        {"the staging folder swapped for a link during the moves", When::DuringMoves, Swap::StagingForLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top("staging-swap");
        const fs::path dir = top / "set", elsewhere = top / "elsewhere";
        for (const auto& [name, bytes] : earlier) writeFile(dir / name, bytes);
        for (const auto& [name, bytes] : decoys) writeFile(elsewhere / name, bytes);

        CesiumOutput output;
        json task = {{"output", {{"path", dir.string()}}}};
        ASSERT_TRUE(output.loadConfig(task));
        ASSERT_TRUE(output.beginStaging());
        ASSERT_TRUE(output.writeFile("o/1.b3dm", "new 1"));
        if (c.when == When::BetweenWrites) swap(c.how, dir, elsewhere);
        const bool written = output.writeFile("o/2.b3dm", "new 2") && output.writeFile("tileset.json", "new index");
        EXPECT_EQ(written, c.when != When::BetweenWrites);
        if (c.when == When::BeforePublish) swap(c.how, dir, elsewhere);
        int calls = 0;
        output.moveFile = [&](int fromFolder, const std::string& from, int toFolder, const std::string& to,
                              std::error_code& ec) {
            if (c.when == When::DuringMoves && ++calls == 1) swap(c.how, dir, elsewhere);
            renameFile(fromFolder, from, toFolder, to, ec);
        };
        EXPECT_FALSE(written && output.publishStaged());
        output.discardStaged();

        Files seen = snapshot(dir);
        for (auto it = seen.begin(); it != seen.end();)
            it = it->first.rfind("moved/", 0) == 0 ? seen.erase(it) : std::next(it);
        EXPECT_EQ(seen, earlier);
        EXPECT_EQ(snapshot(elsewhere), decoys);
        EXPECT_FALSE(fs::exists(dir / CesiumOutput::kStagingFolder));
    }
}

}  // namespace
