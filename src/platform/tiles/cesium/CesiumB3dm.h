#pragma once
#include <memory>
#include <string>
#include <vector>

#include <osg/BoundingBox>

#include "platform/tiles/Matrix.h"
#include "platform/tiles/cesium/Mesh.h"

namespace PELK {
namespace Cesium {

// A tile's content: the meshes of one Batched 3D Model (b3dm) file.
class CesiumB3dm {
public:
    std::vector<std::shared_ptr<Mesh>> meshes;

    // Encodes the meshes as b3dm bytes for a tile whose frame maps to Earth-centred coordinates by
    // `tileTransform`. Positions are brought into the tile frame (each mesh through its own matrix),
    // `tileBox` grows by them, and the content is centred on the grown box's centre, which becomes the
    // feature table's RTC_CENTER; the glb holds positions relative to it, rotated to glTF's y-up.
    // Meshes that cannot be written (no vertex, a non-finite position, no valid triangle) are left out
    // after a log line. True with empty `bytes` when no mesh is left; false when the tile transform
    // cannot be inverted or a texture fails to encode.
    bool toBytes(const Matrixd& tileTransform, osg::BoundingBoxd& tileBox, int jpegQuality,
                 std::string& bytes) const;
};

}  // namespace Cesium
}  // namespace PELK
