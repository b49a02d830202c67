#pragma once
#include <memory>

#include "platform/tiles/cesium/MemoryTexture.h"

namespace PELK {
namespace Cesium {

// A mesh's surface: its base-colour texture, or plain white when there is none. Textured
// materials are written unlit (they hold baked photographs), untextured ones lit.
class Material {
public:
    std::shared_ptr<MemoryTexture> texture;
};

}  // namespace Cesium
}  // namespace PELK
