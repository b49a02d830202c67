#pragma once
#include <array>
#include <memory>

#include "platform/tiles/cesium/MemoryTexture.h"

namespace PELK {
namespace Cesium {

// A mesh's surface: its base-colour texture and a colour factor (red, green, blue in sRGB, alpha;
// each in 0..1) that multiplies it. Materials that carry a colour (a texture, or a factor other
// than white) are written unlit, as the baked atlases are, and so are those of meshes with vertex
// colours and those marked unlit; plain white untextured ones lit, so their shape shows.
class Material {
public:
    std::shared_ptr<MemoryTexture> texture;
    std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
    bool unlit = false;
};

}  // namespace Cesium
}  // namespace PELK
