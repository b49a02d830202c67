#pragma once
// Reads the triangles of a Batched 3D Model (b3dm) back from its bytes, placed in the tile's frame as
// a 3D Tiles 1.0 client places them: the glb's node matrices, glTF's y-up turned to z-up, then the
// feature table's RTC_CENTER added.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <osg/Vec3d>

#include "platform/tiles/Matrix.h"

namespace PELK {
namespace Cesium {

// One triangle primitive of the content, placed.
struct ContentMesh {
    std::vector<osg::Vec3d> positions;  // tile frame
    std::vector<uint32_t> indices;      // three per triangle, each below the position count
};

// Where the scene draws one of the glTF meshes it uses. The nodes that draw the same mesh with the
// same matrix are one instance, drawn `copies` times.
struct ContentInstance {
    size_t mesh = 0;      // among the content's meshes read
    Matrixd toTile;       // the glb's coordinates to the tile frame
    uint64_t copies = 1;  // nodes that draw it there
};

// What a content draws, kept as it is stored: each primitive once (within a copy of the BIN chunk),
// each instance as a mesh and a matrix. Its size is bounded by the content's, however many nodes
// draw a mesh.
class ContentGeometry {
public:
    std::vector<ContentInstance> instances;
    double largestStored = 0;  // the largest magnitude of a stored position component (float32)

    // The number of triangle primitives of the instance's mesh.
    size_t primitiveCount(const ContentInstance& instance) const;
    // Primitive `k` of the instance's mesh placed in the tile frame, into `out` (its buffers reused).
    void place(const ContentInstance& instance, size_t k, ContentMesh& out) const;

    // Where a primitive's data lie in the BIN chunk; for the reader.
    struct Primitive {
        size_t positions = 0;  // offset of the first position
        uint64_t vertexCount = 0;
        uint64_t positionStride = 0;
        size_t indices = 0;  // offset of the first index
        uint64_t indexCount = 0;
        uint64_t indexStride = 0;
        int indexType = 0;  // glTF component type; 0: none, the vertices in order
    };
    std::string bin;
    std::vector<Primitive> primitives;
    std::vector<std::vector<size_t>> meshes;  // the primitives of each mesh read
};

// The primitives of a content's instances, each placed in the tile frame in turn (into one mesh).
class PlacedMeshes {
public:
    explicit PlacedMeshes(const ContentGeometry& content) : content_(content) {}
    // Places the next primitive; false after the last.
    bool next();
    const ContentMesh& mesh() const { return mesh_; }
    // How many nodes draw the current primitive where it is placed.
    uint64_t copies() const { return content_.instances[instance_].copies; }

private:
    const ContentGeometry& content_;
    size_t instance_ = 0;
    size_t primitive_ = 0;
    bool started_ = false;
    ContentMesh mesh_;
};

// Reads POSITION and the indices of every triangle primitive the glb's scene draws; other attributes
// are not read. False with the reason in `why` when the layout does not parse, a primitive is not
// made of triangles, it uses what this reader does not know (compressed or sparse data, positions
// other than float32, buffers outside the glb), or the scene draws its meshes at distinct
// placements for more than `kMostDrawnBeyondStored` vertices beyond the ones the content stores.
bool readB3dmGeometry(const std::string& bytes, ContentGeometry& out, std::string& why);

// Vertices a content may draw at distinct placements beyond the ones it stores (instancing).
constexpr uint64_t kMostDrawnBeyondStored = uint64_t(1) << 20;

}  // namespace Cesium
}  // namespace PELK
