#pragma once
#include <cstdint>
#include <memory>

#include "render/Buffer.h"
#include "render/CloudPoint.h"
#include "render/RenderCamera.h"

namespace PELK {

class PointCloud;

// The camera and the four images of one software render, all of one size.
class SoftRenderTarget {
public:
    // Largest side resize accepts: four buffers of 4096^2 take 1 GiB.
    static constexpr int kMaxSide = 4096;

    // Makes the four buffers, cleared; false after an ERROR line for a side outside 1..kMaxSide
    // or a failed allocation, with no buffer kept.
    bool resize(int w, int h);
    void release();
    // Every depth to 100, every colour word to 0; positions and normals are only read where a
    // colour was written, so they keep their contents.
    void clear();
    // Appends one point per pixel with a non-zero colour word, in the buffers' memory order.
    void collectPoints(PointCloud& cloud) const;
    // The point of the pixel at memory index i; false when its colour word is 0.
    bool pointAt(int64_t i, CloudPoint& point) const;

    RenderCamera* camera = nullptr;  // not owned
    std::shared_ptr<DepthBuffer> depth;
    std::shared_ptr<ImageBuffer> colour;
    std::shared_ptr<Vec3dBuffer> position;
    std::shared_ptr<Vec3dBuffer> normal;
};

}  // namespace PELK
