#pragma once
// Shared by the atlas tests: a print hook that records every line (assertion lines fail the
// test) and small mesh fixtures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "atlas/AtlasMesh.h"

namespace atlas_test {

// Everything printed through the atlas print hook since the last clear.
std::vector<std::string> printedLines();
void clearPrinted();
size_t assertionLineCount();
// Installs the recording hook (verbose as asked).
void installPrintHook(bool verbose);

// Installs the recording hook and fails the test on any assertion line.
class AtlasTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    bool printedContains(const std::string& text) const;
};

struct MeshData {
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<uint32_t> indices;
    uint32_t vertexCount() const { return static_cast<uint32_t>(positions.size() / 3); }
    void addVertex(float x, float y, float z)
    {
        positions.push_back(x);
        positions.push_back(y);
        positions.push_back(z);
    }
    void addFace(uint32_t a, uint32_t b, uint32_t c)
    {
        indices.push_back(a);
        indices.push_back(b);
        indices.push_back(c);
    }
};

// (n x n) quads of two triangles over [0, n]^2, z = height(x, y); vertices row by row.
MeshData makeGrid(uint32_t n, float (*height)(float, float) = nullptr);
// One triangle: (0, 0, 0), (1, 0, 0), (0, 1, 0).
MeshData makeTriangle();

// An AtlasMesh without flags from plain data, edges hashed.
atlas::internal::AtlasMesh* makeAtlasMesh(const MeshData& data, float epsilon = 1.192092896e-07f);

}  // namespace atlas_test
