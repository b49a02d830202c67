#pragma once
#include <memory>

#include "core/Texture.h"

namespace PELK {

// The texture when its pixels are all there; null for one that never loaded (drawn as opaque
// white on both view paths).
inline const Texture* usableTexture(const std::shared_ptr<Texture>& texture) {
    if (!texture || texture->width <= 0 || texture->height <= 0) return nullptr;
    if (texture->pixels.size() != static_cast<size_t>(texture->width) * static_cast<size_t>(texture->height))
        return nullptr;
    return texture.get();
}

}  // namespace PELK
