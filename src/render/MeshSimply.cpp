/*
 * Simplifies a mesh with meshoptimizer. Vertices are packed into SimplifyVertex records, and
 * meshopt_simplify writes the reduced index list straight into the result's triangle storage.
 * meshopt_optimizeVertexFetch then compacts and reorders the vertices those indices use, rewriting
 * the indices in place. The result receives positions, normals and triangles plus its bound, and a
 * log line records the counts and time.
 */
#include "render/MeshSimply.h"

#include <algorithm>
#include <chrono>

#include <glog/logging.h>
#include <meshoptimizer.h>

namespace PELK {

// The index buffers are the triangle vectors reinterpreted as unsigned int arrays, which needs
// this packing.
static_assert(sizeof(osg::Vec3ui) == 3 * sizeof(unsigned int), "triangles are packed index triples");

std::shared_ptr<Mesh> meshSimply(const Mesh& source, const SimplifyParams& params) {
    const auto start = std::chrono::steady_clock::now();
    const size_t vertexCount = source.vertices.size();
    const bool withNormals = source.normals.size() == vertexCount;
    std::vector<SimplifyVertex> vertices(vertexCount);
    for (size_t i = 0; i < vertexCount; ++i) {
        const osg::Vec3f& p = source.vertices[i];
        // When the normal count differs from the vertex count, every vertex gets a zero normal.
        const osg::Vec3f n = withNormals ? source.normals[i] : osg::Vec3f();
        vertices[i] = {p.x(), p.y(), p.z(), n.x(), n.y(), n.z()};
    }

    auto result = std::make_shared<Mesh>();
    const size_t indexCount = source.triangles.size() * 3;
    // The storage is sized for the full input, because meshopt_simplify may write up to indexCount
    // indices.
    result->triangles.resize(source.triangles.size());
    size_t kept = 0;
    if (indexCount > 0) {
        // meshoptimizer requires a target no larger than the input.
        const size_t target = std::min(indexCount, 3 * static_cast<size_t>(std::max(0, params.targetTriangles)));
        unsigned int* indices = reinterpret_cast<unsigned int*>(result->triangles.data());
        kept = meshopt_simplify(indices, reinterpret_cast<const unsigned int*>(source.triangles.data()), indexCount,
                                &vertices[0].px, vertexCount, sizeof(SimplifyVertex), target, params.targetError, 0,
                                nullptr);
        // kept counts indices, a multiple of three, so kept / 3 is the triangle count.
        result->triangles.resize(kept / 3);

        // The destination must hold vertex_count vertices, however few the triangles use.
        std::vector<SimplifyVertex> fetched(vertexCount);
        const size_t used = meshopt_optimizeVertexFetch(fetched.data(), indices, kept, vertices.data(), vertexCount,
                                                        sizeof(SimplifyVertex));
        result->vertices.reserve(used);
        result->normals.reserve(used);
        for (size_t i = 0; i < used; ++i) {
            result->vertices.emplace_back(fetched[i].px, fetched[i].py, fetched[i].pz);
            result->normals.emplace_back(fetched[i].nx, fetched[i].ny, fetched[i].nz);
        }
    }
    // The bound is computed for an empty result too.
    result->computeBound();

    const auto elapsed = std::chrono::steady_clock::now() - start;
    LOG(INFO) << "simply error:" << params.targetError << " from:" << source.triangles.size()
              << " to :" << result->triangles.size()
              << " elapse time:" << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return result;
}

}  // namespace PELK
