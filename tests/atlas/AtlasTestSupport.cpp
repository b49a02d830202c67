/*
 * Records every line the atlas prints through its print hook in one mutex-guarded list, which
 * tests read, search or clear. AtlasTest installs the hook without verbose output and clears the
 * list in SetUp. In TearDown it fails the test once if any line contains "ASSERT:", adds one more
 * failure naming each such line, then clears the list. The rest builds small meshes as plain
 * arrays or as an AtlasMesh.
 */
#include "AtlasTestSupport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "atlas/Atlas.h"
#include "atlas/Hooks.h"

namespace atlas_test {

namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;

int recordPrint(const char* format, ...)
{
    // Lines are formatted into 4096 bytes, so longer ones are cut short, while the returned length
    // is the untruncated one that vsnprintf reports.
    char buffer[4096];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.emplace_back(buffer);
    return length;
}

}  // namespace

// Returns a copy, so callers can loop over it without holding the lock.
std::vector<std::string> printedLines()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lines;
}

void clearPrinted()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

size_t assertionLineCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<size_t>(std::count_if(g_lines.begin(), g_lines.end(), [](const std::string& line) {
        return line.find("ASSERT:") != std::string::npos;
    }));
}

void installPrintHook(bool verbose)
{
    atlas::SetPrint(recordPrint, verbose);
}

void AtlasTest::SetUp()
{
    installPrintHook(false);
    clearPrinted();
}

void AtlasTest::TearDown()
{
    EXPECT_EQ(assertionLineCount(), 0u) << "assertion lines were printed";
    for (const std::string& line : printedLines()) {
        if (line.find("ASSERT:") != std::string::npos)
            ADD_FAILURE() << line;
    }
    clearPrinted();
}

bool AtlasTest::printedContains(const std::string& text) const
{
    for (const std::string& line : printedLines()) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

MeshData makeTriangle()
{
    MeshData mesh;
    mesh.addVertex(0, 0, 0);
    mesh.addVertex(1, 0, 0);
    mesh.addVertex(0, 1, 0);
    mesh.addFace(0, 1, 2);
    return mesh;
}

// (n + 1)^2 vertices, with vertex (x, y) at index y(n + 1) + x; each quad splits on the diagonal
// from v to v + n + 2, the corner one step up and right: for n = 2 the first quad gives faces (0,
// 1, 4) and (0, 4, 3).
MeshData makeGrid(uint32_t n, float (*height)(float, float))
{
    MeshData mesh;
    for (uint32_t y = 0; y <= n; y++) {
        for (uint32_t x = 0; x <= n; x++) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            mesh.addVertex(fx, fy, height ? height(fx, fy) : 0.0f);
        }
    }
    for (uint32_t y = 0; y < n; y++) {
        for (uint32_t x = 0; x < n; x++) {
            const uint32_t v = y * (n + 1) + x;
            mesh.addFace(v, v + 1, v + n + 2);
            mesh.addFace(v, v + n + 2, v + n + 1);
        }
    }
    return mesh;
}

atlas::internal::AtlasMesh* makeAtlasMesh(const MeshData& data, float epsilon)
{
    using namespace atlas::internal;
    const uint32_t faces = static_cast<uint32_t>(data.indices.size() / 3);
    AtlasMesh* mesh = create<AtlasMesh>(epsilon, data.vertexCount(), faces, 0u, UINT32_MAX);
    for (uint32_t v = 0; v < data.vertexCount(); v++)
        mesh->addVertex(Vector3(data.positions[v * 3], data.positions[v * 3 + 1], data.positions[v * 3 + 2]));
    for (uint32_t f = 0; f < faces; f++)
        mesh->addFace(data.indices[f * 3], data.indices[f * 3 + 1], data.indices[f * 3 + 2]);
    return mesh;
}

}  // namespace atlas_test
