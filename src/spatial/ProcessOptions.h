#pragma once
// Options of the geometry and texture passes, read by the node methods.
#include <cstdint>
#include <string>

namespace PELK {

// One geometry pass. The driver sets every field but reconDepth, simplifyError and reconFactor from
// the index configuration.
struct GeometryOptions {
    int32_t minLevel = 10;
    int32_t maxLevel = 22;
    int32_t maxVertexCount = 150000;
    int32_t pixelSize = 256;
    int32_t reconDepth = 10;
    float simplifyError = 1.0f;
    // Nodes over maxVertexCount * reconFactor are rebuilt from the next level, not from their pieces.
    double reconFactor = 8.0;
    std::string outputDir;  // local code page, with a trailing separator
    int32_t method = 0;     // GeometryProcessMethod of the pass
};

// One texture pass.
struct TextureOptions {
    int32_t pixelSize = 256;
    int32_t maxPixelSize = 2048;
    int32_t maxLevel = 22;
    int32_t method = 0;  // TextureProcessMethod of the pass
};

}  // namespace PELK
