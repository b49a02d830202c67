/*
 * Turns the packer's results into one output mesh per input mesh, and can first copy the packed
 * page images into a single context image. Chart groups are taken in runs that share a source
 * mesh. Each run is counted, its index and chart arrays are allocated, and its vertices are
 * gathered. A vertex-map group adds one unplaced vertex per group vertex. Any other group copies
 * each chart's vertices with the packed texture coordinates, and faces that no chart holds get
 * unplaced vertices of their own. The chart counter runs across all meshes, so it indexes
 * packer.charts in the order PackCharts filled it.
 */
#include "atlas/OutputMeshes.h"

#include <algorithm>
#include <cstring>

#include "atlas/ChartGroup.h"
#include "atlas/Hooks.h"
#include "atlas/Progress.h"

namespace atlas {
namespace internal {

namespace {

template <typename T>
T* allocateZeroed(uint64_t count)
{
    // A count of zero yields null, so callers check the pointer, not the count.
    if (count == 0)
        return nullptr;
    T* memory = static_cast<T*>(reallocate(nullptr, static_cast<size_t>(count) * sizeof(T)));
    std::memset(static_cast<void*>(memory), 0, static_cast<size_t>(count) * sizeof(T));
    return memory;
}

// Copies each page row by row from a source of mask.width() texels into a tight block of width ×
// height. It skips padding rows and columns at the top left, except when blocks are aligned.
// Example: mask width 70, padding 2 and width 66 copy source row y+2 from column 2, for min(66,
// 68) = 66 texels.
void copyImage(Context* context, const ChartPacker& packer, const PackOptions& options)
{
    const uint64_t width = context->width, height = context->height, pages = context->atlasCount;
    const uint64_t pageWords = width * height;
    context->image = allocateZeroed<uint32_t>(pageWords * pages);
    // A zero width, height or page count leaves no image at all.
    if (!context->image)
        return;
    const uint32_t s = options.alignToBlocks ? 0 : options.padding;
    for (uint32_t p = 0; p < pages; p++) {
        const uint32_t* source = packer.pageImage(p);
        const BitMask2D& mask = packer.pageMask(p);
        // A page without a source image stays zeroed.
        if (!source)
            continue;
        // Rows past the mask's height stay zero.
        for (uint64_t y = 0; y < height && y + s < mask.height(); y++) {
            const uint64_t columns = std::min<uint64_t>(width, mask.width() > s ? mask.width() - s : 0);
            std::copy(source + (y + s) * mask.width() + s, source + (y + s) * mask.width() + s + columns,
                      context->image + p * pageWords + y * width);
        }
    }
}

struct MeshCounts {
    uint64_t vertices = 0;
    uint64_t faces = 0;
    uint32_t charts = 0;
};

}  // namespace

void buildOutputMeshes(Context* context, const ChartPacker& packer, const PackOptions& options)
{
    if (options.makeImage)
        copyImage(context, packer, options);
    printVerbose("Building output meshes\n");
    const uint32_t meshCount = context->addMeshCounter;
    ProgressReporter progress(ProgressCategory::BuildOutputMeshes, meshCount, context->progressFunc,
                              context->progressUserData);
    // A cancel here happens before any output mesh is allocated.
    if (progress.isCancelled())
        return;
    context->meshes = allocateZeroed<AtlasOutputMesh>(meshCount);
    context->meshCount = meshCount;
    const Array<ChartGroup*>& groups = context->chartGroups;
    const Array<uint32_t>& groupMeshes = context->chartGroupSourceMeshes;
    // Groups are stored in mesh order; the packer's charts follow the same walk.
    uint32_t groupCursor = 0;
    uint32_t globalChart = 0;
    for (uint32_t m = 0; m < meshCount; m++) {
        const uint32_t firstGroup = groupCursor;
        // This consumes the run of groups whose source mesh is m. A mesh without groups gets zero
        // counts and null arrays.
        while (groupCursor < groups.size() && groupMeshes[groupCursor] == m)
            groupCursor++;
        MeshCounts counts;
        for (uint32_t g = firstGroup; g < groupCursor; g++) {
            const ChartGroup& group = *groups[g];
            counts.faces += group.mesh()->faceCount();
            if (group.isVertexMap()) {
                counts.vertices += group.mesh()->vertexCount();
                continue;
            }
            for (uint32_t c = 0; c < group.chartCount(); c++)
                counts.vertices += group.chart(c)->mesh()->vertexCount();
            counts.charts += group.chartCount();
        }
        AtlasOutputMesh& out = context->meshes[m];
        // One index triple per input face, whether or not a chart holds the face. A face no
        // chart holds keeps its place with vertices of its own, as an ignored face would.
        Array<bool> faceFilled;
        // Indices are addressed by input face: face f fills slots 3f to 3f+2.
        out.indexCount = static_cast<uint32_t>(counts.faces * 3);
        out.indices = allocateZeroed<uint32_t>(counts.faces * 3);
        out.charts = allocateZeroed<AtlasOutputChart>(counts.charts);
        out.chartCount = counts.charts;
        // Faces no chart holds may add vertices beyond the count.
        Array<AtlasOutputVertex> vertices;
        vertices.reserve(static_cast<uint32_t>(counts.vertices));
        uint32_t outChart = 0;
        printVerbose("   mesh %u: %u vertices, %u triangles, %u charts\n", m, static_cast<uint32_t>(counts.vertices),
                     static_cast<uint32_t>(counts.faces), counts.charts);
        for (uint32_t g = firstGroup; g < groupCursor; g++) {
            const ChartGroup& group = *groups[g];
            const AtlasMesh& groupMesh = *group.mesh();
            if (group.isVertexMap()) {
                const uint32_t base = vertices.size();
                for (uint32_t v = 0; v < groupMesh.vertexCount(); v++)
                    vertices.push_back({-1, -1, {0.0f, 0.0f}, group.vertexToSourceVertex(v)});
                for (uint32_t f = 0; f < groupMesh.faceCount(); f++) {
                    const uint64_t slot = static_cast<uint64_t>(group.faceToSourceFace(f)) * 3;
                    // A triple that would end past indexCount is skipped.
                    for (uint32_t k = 0; k < 3 && slot + 3 <= out.indexCount; k++)
                        out.indices[slot + k] = base + groupMesh.vertexAt(f * 3 + k);
                }
                continue;
            }
            faceFilled.resize(groupMesh.faceCount());
            faceFilled.fill(false);
            // globalChart is not reset per mesh; it keeps step with packer.charts across every
            // mesh.
            for (uint32_t c = 0; c < group.chartCount(); c++, globalChart++, outChart++) {
                const Chart& chart = *group.chart(c);
                const AtlasMesh& chartMesh = *chart.mesh();
                const PackChart& packed = packer.charts[globalChart];
                const Vector2* uv = packer.uvs.data() + packed.uvOffset;
                const uint32_t base = vertices.size();
                for (uint32_t v = 0; v < chartMesh.vertexCount(); v++) {
                    const uint32_t source = group.vertexToSourceVertex(chart.chartVertexToGroupVertex(v));
                    // Negative packed coordinates are clamped to zero.
                    vertices.push_back({packed.atlasIndex,
                                        static_cast<int32_t>(globalChart),
                                        {std::max(0.0f, uv[v].x), std::max(0.0f, uv[v].y)},
                                        source});
                }
                AtlasOutputChart& outputChart = out.charts[outChart];
                outputChart.atlasIndex = static_cast<uint32_t>(packed.atlasIndex);
                // Flag 1 marks a chart that was still invalid after parameterization.
                outputChart.flags = chart.isInvalid() ? 1u : 0u;
                outputChart.material = 0;
                const uint32_t chartFaces = chartMesh.faceCount();
                outputChart.faceCount = chartFaces;
                outputChart.faces = allocateZeroed<uint32_t>(chartFaces);
                for (uint32_t f = 0; f < chartFaces; f++) {
                    const uint32_t groupFace = chart.faces()[f];
                    const uint32_t inputFace = group.faceToSourceFace(groupFace);
                    outputChart.faces[f] = inputFace;
                    // faceFilled is indexed by group face, not by input face.
                    faceFilled[groupFace] = true;
                    const uint64_t slot = static_cast<uint64_t>(inputFace) * 3;
                    for (uint32_t k = 0; k < 3 && slot + 3 <= out.indexCount; k++)
                        out.indices[slot + k] = base + chartMesh.vertexAt(f * 3 + k);
                }
            }
            // Each face no chart holds gets three fresh vertices that are never shared. Example:
            // two such faces add six vertices.
            for (uint32_t f = 0; f < groupMesh.faceCount(); f++) {
                if (faceFilled[f])
                    continue;
                const uint64_t slot = static_cast<uint64_t>(group.faceToSourceFace(f)) * 3;
                for (uint32_t k = 0; k < 3; k++) {
                    const uint32_t source = group.vertexToSourceVertex(groupMesh.vertexAt(f * 3 + k));
                    if (slot + 3 <= out.indexCount)
                        out.indices[slot + k] = vertices.size();
                    // The vertex is appended even when its index triple is out of range.
                    vertices.push_back({-1, -1, {0.0f, 0.0f}, source});
                }
            }
        }
        out.vertexCount = vertices.size();
        out.vertices = allocateZeroed<AtlasOutputVertex>(vertices.size());
        // With no vertices the pointer is null, and the copy is skipped.
        if (out.vertices)
            std::memcpy(out.vertices, vertices.data(), sizeof(AtlasOutputVertex) * vertices.size());
        progress.increment();
        // On cancel, meshes after this one stay zeroed.
        if (progress.isCancelled())
            return;
    }
}

}  // namespace internal
}  // namespace atlas
