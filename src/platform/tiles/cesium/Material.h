#pragma once
#include <array>
#include <memory>

#include "platform/tiles/cesium/MemoryTexture.h"

namespace PELK {
namespace Cesium {

// A mesh's surface: its base-colour texture and a colour factor (red, green, blue in sRGB, alpha;
// each in 0..1) that multiplies it. Written unlit, as every material of a tile.
class Material {
public:
    std::shared_ptr<MemoryTexture> texture;
    std::array<float, 4> color{1.0f, 1.0f, 1.0f, 1.0f};
};

}  // namespace Cesium
}  // namespace PELK
