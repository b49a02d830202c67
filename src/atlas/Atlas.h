#pragma once
// UV atlas of triangle meshes: charts, their flattening and their packing.
//
// Calling order: CreateAtlas; AddMesh per mesh; AddMeshJoin; ComputeCharts;
// ParameterizeCharts; PackCharts; read the results; DestroyAtlas. Calls into one atlas come
// from one thread; the atlas runs its own worker threads until DestroyAtlas.
#include <cstdint>
#include <cstddef>

namespace atlas {

struct AtlasOutputChart {
    uint32_t atlasIndex;
    uint32_t flags;  // bit 0: the chart's flattening was found invalid
    uint32_t* faces;
    uint32_t faceCount;
    uint32_t material;
};

struct AtlasOutputVertex {
    int32_t atlasIndex;  // -1 for vertices of faces left out of the atlas
    int32_t chartIndex;  // -1 likewise
    float uv[2];         // texels on the page
    uint32_t sourceVertex;
};

struct AtlasOutputMesh {
    AtlasOutputChart* charts;
    uint32_t chartCount;
    uint32_t* indices;  // three per input face, in input face order
    uint32_t indexCount;
    AtlasOutputVertex* vertices;
    uint32_t vertexCount;
};

struct Atlas {
    uint32_t width;
    uint32_t height;
    uint32_t atlasCount;
    uint32_t chartCount;
    uint32_t meshCount;
    AtlasOutputMesh* meshes;
    float* utilization;
    float texelsPerUnit;
    uint32_t* image;
};

enum class IndexFormat : uint32_t { UInt16 = 0, UInt32 = 1 };

struct AtlasMeshInput {
    uint32_t vertexCount = 0;
    const void* positions = nullptr;
    uint32_t positionStride = 0;
    const void* normals = nullptr;
    uint32_t normalStride = 0;
    const void* uvs = nullptr;
    uint32_t uvStride = 0;
    uint32_t indexCount = 0;  // 0: unindexed, index i is vertex i
    const void* indices = nullptr;
    int32_t indexOffset = 0;
    IndexFormat indexFormat = IndexFormat::UInt16;
    const bool* ignoredFaces = nullptr;
    float colocalEpsilon = 1.192092896e-07f;
};

enum class AddMeshResult : uint32_t { Success = 0, Error = 1, IndexOutOfRange = 2, InvalidIndexCount = 3 };

struct ChartGrowthOptions {
    float chartAreaLimit = 0.0f;
    float boundaryLengthLimit = 0.0f;
    float normalDeviationWeight = 2.0f;
    float roundnessWeight = 0.01f;
    float straightnessWeight = 6.0f;
    float normalSeamWeight = 4.0f;  // 1000 or more makes normal seams absolute
    float textureSeamWeight = 0.5f;
    float growthCostLimit = 2.0f;
    uint32_t iterationCount = 1;
};

struct PackOptions {
    // Add the texels that bilinear filtering around a chart reads.
    bool bilinearMargin = false;
    // Chart sizes and positions on multiples of 4 texels.
    bool alignToBlocks = false;
    // Search every position; otherwise random positions once the atlas passes 4096 texels.
    bool exhaustiveSearch = false;
    // Build Atlas::image.
    bool makeImage = false;
    uint32_t chartSizeLimit = 0;  // largest chart side in texels; 0 = no limit
    uint32_t padding = 0;         // free texels around every chart
    float texelsPerUnit = 0.0f;   // 0 = estimate
    uint32_t atlasResolution = 0; // fixed page side; 0 = one page that grows
};

enum class ProgressCategory : uint32_t {
    AddMesh = 0,
    ComputeCharts = 1,
    ParameterizeCharts = 2,
    PackCharts = 3,
    BuildOutputMeshes = 4
};

// Returns false to cancel the step.
typedef bool (*ProgressFunc)(ProgressCategory category, int progress, void* userData);

typedef int (*PrintFunc)(const char* format, ...);
typedef void* (*ReallocFunc)(void* ptr, size_t size);
typedef void (*FreeFunc)(void* ptr);

Atlas* CreateAtlas();
void DestroyAtlas(Atlas* atlas);
// Validates and copies the mesh; its preparation runs as a task after the call returns.
AddMeshResult AddMesh(Atlas* atlas, const AtlasMeshInput& mesh);
void AddMeshJoin(Atlas* atlas);
void ComputeCharts(Atlas* atlas, ChartGrowthOptions options = ChartGrowthOptions());
void ParameterizeCharts(Atlas* atlas);
// Scales, places and packs the charts and builds the output meshes. A negative
// texelsPerUnit is reported and set to 0 in `options`.
void PackCharts(Atlas* atlas, PackOptions& options);

// Process-wide hooks; they outlive atlases. print may be null (silent); initially printf
// with verbose off.
void SetPrint(PrintFunc print, bool verbose);
// Every allocation goes through reallocFunc (null restores realloc); releases go through
// freeFunc, or reallocFunc with size 0 when freeFunc is null.
void SetAlloc(ReallocFunc reallocFunc, FreeFunc freeFunc = nullptr);

}  // namespace atlas
