#pragma once
// Reads the triangles of a Batched 3D Model (b3dm) back from its bytes, placed in the tile's frame as
// a 3D Tiles 1.0 client places them: the glb's node matrices, glTF's y-up turned to z-up, then the
// feature table's RTC_CENTER added.
#include <cstdint>
#include <string>
#include <vector>

#include <osg/Vec3d>

namespace PELK {
namespace Cesium {

// One triangle primitive of the content.
struct ContentMesh {
    std::vector<osg::Vec3d> positions;  // tile frame
    std::vector<uint32_t> indices;      // three per triangle, each below the position count
};

struct ContentGeometry {
    std::vector<ContentMesh> meshes;
    double largestStored = 0;  // the largest magnitude of a stored position component (float32)
};

// Reads POSITION and the indices of every triangle primitive the glb's scene draws; other attributes
// are not read. False with the reason in `why` when the layout does not parse, a primitive is not
// made of triangles, or it uses what this reader does not know (compressed or sparse data,
// positions other than float32, buffers outside the glb).
bool readB3dmGeometry(const std::string& bytes, ContentGeometry& out, std::string& why);

}  // namespace Cesium
}  // namespace PELK
