/*
 * Tests buffered temporary files and the on-disk mesh built on them: byte reads across buffer
 * refills, where and how the files are created, vertex and polygon appends (plain, locked, flagged
 * and packed), and reading back through readCoredMesh. Damaged or short files must be refused with
 * an error. Every temporary file must be gone once its object is destroyed, whether it finished,
 * failed to open, failed to read or was unwound by an exception. Tiny buffer sizes force record
 * boundaries to fall across refills.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>

#include "ReportedLines.h"
#include "recon/ReadCoredMesh.h"
#include "recon/ReconTempFiles.h"
#include "support/TestSupport.h"

using namespace PELK;
namespace fs = std::filesystem;
using Vertex = PlyColorAndValueVertex<float>;
using Mesh = CoredFileMeshData<Vertex>;

namespace {

// Odd, so that records and corner counts straddle the buffer's end.
constexpr uint64_t kTinyBuffer = 7;

// Counts every entry in the folder, whatever its kind.
size_t fileCount(const fs::path& dir)
{
    return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

Vertex makeVertex(int i)
{
    Vertex v;
    // Each field depends on i, and the colour holds i's low and high bytes, so any misplaced
    // record shows.
    v.point = Point3D<float>(i * 0.5f, -i * 0.25f, 1.0f / (i + 1));
    v.color[0] = uint8_t(i);
    v.color[1] = uint8_t(i >> 8);
    v.color[2] = 255;
    v.value = 7.5f + i;
    return v;
}

// Overwrites 4 bytes of a file in place.
void poke(const std::string& path, uint64_t offset, int32_t value)
{
    // The stream is opened for reading and writing so that the file is not truncated. The int32 is
    // written in native byte order.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(&value), 4);
}

}  // namespace

TEST(TempBufferFile, ReadsExactlyTheRemainingBytesAcrossRefills)
{
    vantrel_test::TempDir dir("tbf");
    ReconErrors errors;
    TempBufferFile file;
    ASSERT_TRUE(file.open(dir.str(), errors, 8));
    const char bytes[17] = "0123456789abcdef";
    ASSERT_TRUE(file.write(bytes, 8));  // exactly fills the buffer: flushed at once
    ASSERT_TRUE(file.write(bytes + 8, 8));
    ASSERT_TRUE(file.rewind());
    char out[9] = {};
    // A read that spans the 8-byte buffer must refill it and return exactly the bytes asked for.
    EXPECT_TRUE(file.read(out, 8));
    EXPECT_STREQ(out, "01234567");
    EXPECT_TRUE(file.read(out, 3));
    EXPECT_TRUE(file.read(out + 3, 5));
    EXPECT_STREQ(out, "89abcdef");
    // At the end of the file, a read of 0 bytes still succeeds, but one more byte fails.
    EXPECT_TRUE(file.read(out, 0));
    EXPECT_FALSE(file.read(out, 1));
}

TEST(TempBufferFile, NamedForItsProgramInTheFolderOwnerOnly)
{
    vantrel_test::TempDir dir("tbf");
    fs::create_directory(dir / "sub");
    ReconErrors errors;
    // With and without a trailing separator: the file is made inside the folder either way.
    for (const std::string& folder : {dir.str() + "/sub", dir.str() + "/sub/"}) {
        TempBufferFile file;
        ASSERT_TRUE(file.open(folder, errors, 16)) << folder;
        const fs::path name(file.name());
        EXPECT_EQ(name.parent_path(), dir / "sub") << folder;
        EXPECT_TRUE(isReconTempName(name.filename().string())) << file.name();
        struct stat st;
        ASSERT_EQ(lstat(file.name().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The file must be a regular file, readable and writable by its owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Each file was removed when its object went out of scope.
    EXPECT_EQ(fileCount(dir / "sub"), 0u);

    // An empty folder is the current one.
    const fs::path cwd = fs::current_path();
    // The working directory is changed so that the bare name can be found relative to it.
    fs::current_path(dir / "sub");
    {
        TempBufferFile bare;
        EXPECT_TRUE(bare.open("", errors, 16));
        EXPECT_TRUE(isReconTempName(bare.name())) << bare.name();
        EXPECT_TRUE(fs::exists(dir / "sub" / bare.name()));
    }
    fs::current_path(cwd);
    EXPECT_EQ(fileCount(dir / "sub"), 0u);
    EXPECT_FALSE(errors.failed());
}

TEST(CoredFileMeshData, RoundTripsThroughATinyBuffer)
{
    vantrel_test::TempDir dir("cfm");
    const int n = 100000;
    std::vector<std::vector<int>> expected(n);
    {
        ReconErrors errors;
        std::unique_ptr<Mesh> mesh = Mesh::open(dir.str(), errors, kTinyBuffer);
        ASSERT_TRUE(mesh);
        // Opening creates two files at once, one for points and one for polygons.
        EXPECT_EQ(fileCount(dir.path()), 2u);
        std::mt19937 rng(3);
        for (int i = 0; i < n; ++i) ASSERT_EQ(mesh->appendPoint(makeVertex(i)), i);
        for (int i = 0; i < n; ++i) {
            std::vector<CoredVertexIndex> corners(3 + rng() % 4);
            for (auto& c : corners) {
                // Each corner carries a flag, but only its index is expected back.
                c = {int(rng() % n), bool(rng() % 2)};
                expected[i].push_back(c.index);
            }
            // Odd polygons use the flagged append and even ones the locked int append. Both return
            // the polygon's number.
            ASSERT_EQ(i % 2 ? mesh->appendPolygon(corners) : mesh->appendPolygonLocked(expected[i]),
                      i);
        }
        // Then packed (count, corners) batches, as the extraction's threads hand them over; an
        // empty batch adds nothing.
        std::vector<int> packed;
        for (int i = 0; i < 500; ++i) {
            std::vector<int> polygon(3 + rng() % 4);
            for (int& c : polygon) c = int(rng() % n);
            packed.push_back(int(polygon.size()));
            packed.insert(packed.end(), polygon.begin(), polygon.end());
            expected.push_back(polygon);
        }
        // In the packed format, each polygon is its corner count followed by its corners.
        mesh->appendPolygonsLocked(packed);
        mesh->appendPolygonsLocked({});
        EXPECT_EQ(mesh->polygonCount(), n + 500);
        std::vector<Vertex> vertices;
        std::vector<std::vector<int>> polygons;
        ASSERT_TRUE(readCoredMesh(*mesh, vertices, polygons));
        ASSERT_EQ(vertices.size(), size_t(n));
        for (int i = 0; i < n; i += 997) {
            const Vertex v = makeVertex(i);
            for (int a = 0; a < 3; ++a) EXPECT_EQ(vertices[i].point[a], v.point[a]);
            for (int a = 0; a < 3; ++a) EXPECT_EQ(vertices[i].color[a], v.color[a]);
            EXPECT_EQ(vertices[i].value, v.value);
        }
        EXPECT_EQ(polygons, expected);
        EXPECT_TRUE(mesh->good());
    }
    // Destroying the mesh removed both files.
    EXPECT_EQ(fileCount(dir.path()), 0u);
}

TEST(CoredFileMeshData, ParallelAppendsUnderTheLocks)
{
    vantrel_test::TempDir dir("cfm");
    ReconErrors errors;
    std::unique_ptr<Mesh> mesh = Mesh::open(dir.str() + "/", errors, 64);
    ASSERT_TRUE(mesh);
    const int n = 20000;
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < n; ++i) {
        const int v = mesh->appendPointLocked(makeVertex(7));
        // The two locked calls are not one step, so polygons may come out in a different order
        // from their vertices. Each polygon must still name its own vertex, and n distinct values
        // among n polygons means every vertex appears once.
        mesh->appendPolygonLocked({v, v, v});
    }
    std::vector<Vertex> vertices;
    std::vector<std::vector<int>> polygons;
    ASSERT_TRUE(readCoredMesh(*mesh, vertices, polygons));
    ASSERT_EQ(polygons.size(), size_t(n));
    std::vector<bool> seen(n);
    for (const auto& p : polygons) {
        ASSERT_EQ(p.size(), 3u);
        ASSERT_EQ(p[0], p[2]);
        seen[p[0]] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), n);
}

TEST(CoredFileMeshData, DamagedFilesAreRefusedAndRemoved)
{
    // Each case damages the files of a mesh of 4 vertices and 2 triangles {0,1,2}, {1,2,3}.
    struct Case {
        const char* name;
        std::function<void(Mesh&)> damage;
        const char* message;
    };
    const Case cases[] = {
        {"corner past the vertex count",
         [](Mesh& m) {
             // With 4 vertices, the largest valid corner is 3.
             m.appendPolygonLocked({0, 1, 4});
         },
         "vertex count"},
        {"negative corner past the vertex count",
         [](Mesh& m) {
             // A corner flagged false is still checked against the vertex count.
             m.appendPolygon({{0, true}, {9, false}, {1, true}});
         },
         "vertex count"},
        {"file shorter than written", [](Mesh& m) { fs::resize_file(m.polygonFile().name(), 20); },
         "size"},
        {"corner count beyond the file", [](Mesh& m) { poke(m.polygonFile().name(), 16, 1000000); },
         "count"},
        {"negative corner count", [](Mesh& m) { poke(m.polygonFile().name(), 0, -3); }, "count"},
        {"corner index overwritten", [](Mesh& m) { poke(m.polygonFile().name(), 4, 70000); },
         "vertex count"},
    };
    for (const Case& c : cases) {
        vantrel_test::TempDir dir("cfm");
        {
            ReconErrors errors;
            std::unique_ptr<Mesh> mesh = Mesh::open(dir.str(), errors, 4);
            ASSERT_TRUE(mesh);
            for (int i = 0; i < 4; ++i) mesh->appendPoint(makeVertex(i));
            mesh->appendPolygonLocked({0, 1, 2});
            mesh->appendPolygonLocked({1, 2, 3});
            c.damage(*mesh);
            std::vector<Vertex> vertices;
            std::vector<std::vector<int>> polygons;
            EXPECT_FALSE(readCoredMesh(*mesh, vertices, polygons)) << c.name;
            const std::string err = vantrel_test::takeReported(errors);
            EXPECT_NE(err.find("[ERROR] "), std::string::npos) << c.name;
            EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
        }
        // The files are removed even after a failed read.
        EXPECT_EQ(fileCount(dir.path()), 0u) << c.name;
    }
}

TEST(CoredFileMeshData, ShortRecordAfterTheRewindIsRefused)
{
    vantrel_test::TempDir dir("cfm");
    ReconErrors errors;
    std::unique_ptr<Mesh> mesh = Mesh::open(dir.str(), errors, 8);
    ASSERT_TRUE(mesh);
    for (int i = 0; i < 3; ++i) mesh->appendPoint(makeVertex(i));
    ASSERT_TRUE(mesh->rewind());
    // Each point record is 20 bytes here, so 50 bytes hold two whole records and half of a third.
    fs::resize_file(mesh->pointFile().name(), 50);  // 2.5 records
    Vertex v;
    EXPECT_TRUE(mesh->readPoint(v));
    EXPECT_TRUE(mesh->readPoint(v));
    EXPECT_FALSE(mesh->readPoint(v));
    EXPECT_NE(vantrel_test::takeReported(errors).find("[ERROR] Short"), std::string::npos);
    EXPECT_FALSE(mesh->good());
}

TEST(CoredFileMeshData, NoFileRemainsAfterAFailedOpenOrAnException)
{
    vantrel_test::TempDir dir("cfm");
    ReconErrors errors;
    EXPECT_FALSE(Mesh::open(dir.str() + "/missing", errors, 16));
    EXPECT_NE(vantrel_test::takeReported(errors).find("[ERROR] Failed to open the folder of temporary files: "),
              std::string::npos);
    // A folder this process cannot write to (unless it may write anywhere).
    fs::create_directory(dir / "read-only");
    fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
    // A process that may write anywhere can still open the mesh here, so the message is checked
    // only when the open fails.
    if (!Mesh::open((dir / "read-only").string(), errors, 16)) {
        EXPECT_NE(vantrel_test::takeReported(errors).find("[ERROR] Failed to open file: "), std::string::npos);
    }
    fs::remove(dir / "read-only");
    try {
        std::unique_ptr<Mesh> mesh = Mesh::open(dir.str(), errors, 16);
        ASSERT_TRUE(mesh);
        mesh->appendPoint(makeVertex(1));
        EXPECT_EQ(fileCount(dir.path()), 2u);
        // The mesh is destroyed during unwinding, and that alone must delete both files.
        throw std::runtime_error("extraction failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(fileCount(dir.path()), 0u);
}
