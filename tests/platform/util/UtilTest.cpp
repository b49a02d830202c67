/*
 * Checks Util's helpers against fixed cases and a temporary folder. These cover splitting and
 * joining paths, creating and listing folders, replacing text in place, converting text, and
 * counting resident memory. Each test stands alone, and the folder test builds its files inside a
 * TempDir.
 */
#include "platform/util/Util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/TestSupport.h"

using PELK::Util;

// One row of the split table: the path given, then the folder, name and extension expected back.
struct SplitCase {
    std::string path, folder, name, ext;
};

TEST(Util, PathSplitTable) {
    // The rows show the rules: the folder drops its last separator, but the root stays "/". Only
    // the last dot starts the extension, so "archive.tar.gz" gives "archive.tar" and "gz". A dot
    // in a folder name does not count. Backslashes separate too. A name whose only dot leads it
    // keeps the dot and has no extension.
    const std::vector<SplitCase> cases = {
        {"/data/models/house.obj", "/data/models", "house", "obj"},
        {"house.obj", "", "house", "obj"},
        {"/data/tiles/Tile_+000_+001", "/data/tiles", "Tile_+000_+001", ""},
        {"/data/out.b/tiles", "/data/out.b", "tiles", ""},
        {"C:\\work\\task.json", "C:\\work", "task", "json"},
        {"/archive.tar.gz", "/", "archive.tar", "gz"},
        {".cach", "", ".cach", ""},
    };
    for (const auto& c : cases) {
        std::string folder, name, ext;
        Util::pathSplit(c.path, &folder, &name, &ext);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
    }
    Util::pathSplit("/a/b.c", nullptr, nullptr, nullptr);  // null outputs are allowed
}

TEST(Util, PathCombineUsesOneSeparator) {
    EXPECT_EQ(Util::pathCombine("/a", "b.png"), "/a/b.png");
    EXPECT_EQ(Util::pathCombine("/a/", "b.png"), "/a/b.png");
    EXPECT_EQ(Util::pathCombine("/a/", "/b.png"), "/a/b.png");
    EXPECT_EQ(Util::pathCombine("", "b.png"), "b.png");
    EXPECT_EQ(Util::pathSeparator(), "/");
}

TEST(Util, FoldersFilesAndTraversal) {
    vantrel_test::TempDir dir("util");
    const std::string nested = (dir / "x/y/z").string();
    EXPECT_FALSE(Util::pathExist(nested));
    EXPECT_TRUE(Util::mkDirs(nested));
    EXPECT_TRUE(Util::pathIsFolder(nested));
    vantrel_test::writeFile(dir / "b.OSGB", "1");
    vantrel_test::writeFile(dir / "a.osgb", "1");
    vantrel_test::writeFile(dir / "c.txt", "1");
    std::filesystem::create_directory(dir / "Tile_2");
    std::filesystem::create_directory(dir / "Tile_1");
    EXPECT_TRUE(Util::pathExist((dir / "c.txt").string()));
    EXPECT_FALSE(Util::pathIsFolder((dir / "c.txt").string()));

    // With true and no extension, only the direct subfolders come back, sorted by name: files are
    // left out, and x's own y and z are not listed.
    const auto folders = Util::traversalFolder(dir.str(), "", true);
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0], (dir / "Tile_1").string());
    EXPECT_EQ(folders[1], (dir / "Tile_2").string());
    EXPECT_EQ(folders[2], (dir / "x").string());

    // The extension match ignores case, so b.OSGB is the second of the two; c.txt and the folders
    // are left out.
    const auto osgb = Util::traversalFolder(dir.str(), "osgb", false);
    ASSERT_EQ(osgb.size(), 2u);
    EXPECT_EQ(osgb[0], (dir / "a.osgb").string());
    // A folder that does not exist gives an empty list rather than failing.
    EXPECT_TRUE(Util::traversalFolder((dir / "missing").string(), "", true).empty());
}

TEST(Util, ReplaceAndText) {
    std::string id = "0f1e-2d3c-4b5a";
    Util::replace(id, "-", "");
    EXPECT_EQ(id, "0f1e2d3c4b5a");
    std::string s = "aaa";
    Util::replace(s, "a", "aa");  // replacement containing the searched text does not loop
    EXPECT_EQ(s, "aaaaaa");
    EXPECT_EQ(Util::UTF8_To_string("任务"), "任务");
    EXPECT_EQ(Util::string_To_UTF8("任务"), "任务");
}

TEST(Util, MemorySizeGrowsWithResidentPages) {
    const uint64_t before = Util::GetMemorySize();
    EXPECT_GT(before, 0u);
    // 64 MiB written with 1, so every page is touched and resident; only half of that (32 MiB) has
    // to show in the count.
    std::vector<char> block(64 << 20, 1);
    const uint64_t after = Util::GetMemorySize();
    EXPECT_GE(after, before + (32u << 20));
    EXPECT_EQ(block[12345], 1);
}
