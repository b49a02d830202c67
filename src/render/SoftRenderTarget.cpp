/*
 * Holds the buffers of one software render. resize allocates the depth, colour, position and
 * normal images together or none of them. clear resets depth and colour. collectPoints turns every
 * pixel with a non-zero colour word into a cloud point in memory order through pointAt. Because a
 * zero colour word marks an empty pixel, clearing colour is what empties the target.
 */
#include "render/SoftRenderTarget.h"

#include <algorithm>
#include <new>
#include <vector>

#include <glog/logging.h>

#include "render/PointCloud.h"

namespace PELK {

namespace {

// This lies above 1, the largest depth the rasterizer accepts, so any written depth is nearer than
// a cleared one.
const double kClearDepth = 100.0;
// Smaller images are cleared on the calling thread.
const int kParallelPixels = 1 << 16;
// Points are collected in at most this many runs of at least kCollectRunPixels pixels.
const int kCollectRuns = 64;
const int kCollectRunPixels = 1 << 14;

}  // namespace

bool SoftRenderTarget::resize(int w, int h) {
    // Old buffers go first, so a refused or failed resize leaves none.
    release();
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
        LOG(ERROR) << "soft render target size refused:" << w << "x" << h << " (largest side " << kMaxSide << ")";
        return false;
    }
    try {
        depth = makeDepthBuffer(w, h);
        colour = makeImageBuffer(w, h);
        position = makeVec3dBuffer(w, h);
        normal = makeVec3dBuffer(w, h);
    } catch (const std::bad_alloc&) {
        LOG(ERROR) << "soft render target allocation failed:" << w << "x" << h;
        release();
        return false;
    }
    // A buffer that is still null is treated like a failed allocation.
    if (!depth || !colour || !position || !normal) {
        release();
        return false;
    }
    clear();
    return true;
}

void SoftRenderTarget::release() {
    depth.reset();
    colour.reset();
    position.reset();
    normal.reset();
}

void SoftRenderTarget::clear() {
    // Needs the buffers of a successful resize; depth and colour have the same size, so one count
    // serves both.
    double* depths = depth->data.get();
    unsigned int* words = colour->data.get();
    const int count = depth->count;
#pragma omp parallel for schedule(static) if (count >= kParallelPixels)
    for (int i = 0; i < count; ++i) {
        depths[i] = kClearDepth;
        words[i] = 0u;
    }
}

bool SoftRenderTarget::pointAt(int64_t i, CloudPoint& point) const {
    const unsigned int word = colour->data[i];
    // A pixel whose packed colour is exactly 0 reads the same as one never drawn.
    if (word == 0u) return false;
    // Position and normal narrow from double to float.
    point.position = osg::Vec3f(position->data[i]);
    point.normal = osg::Vec3f(normal->data[i]);
    point.colour.set(static_cast<float>(word & 0xFF) / 255.0f, static_cast<float>((word >> 8) & 0xFF) / 255.0f,
                     static_cast<float>((word >> 16) & 0xFF) / 255.0f,
                     static_cast<float>((word >> 24) & 0xFF) / 255.0f);
    return true;
}

void SoftRenderTarget::collectPoints(PointCloud& cloud) const {
    const unsigned int* words = colour->data.get();
    const int count = colour->count;
    // Counted per run of pixels first, so that each run writes its own stretch of the cloud and
    // the points keep the pixels' memory order.
    const int runs = std::max(1, std::min(kCollectRuns, count / kCollectRunPixels));
    std::vector<size_t> offsets(static_cast<size_t>(runs) + 1, 0);
#pragma omp parallel for schedule(static) if (runs > 1)
    for (int r = 0; r < runs; ++r) {
        // The bounds count * r / runs are formed in 64 bits so the product cannot overflow;
        // consecutive runs tile 0..count exactly.
        const int end = static_cast<int>(int64_t(count) * (r + 1) / runs);
        size_t n = 0;
        for (int i = static_cast<int>(int64_t(count) * r / runs); i < end; ++i) n += words[i] != 0u;
        // Each run's count goes one slot up, so the prefix sum below turns offsets[r] into run r's
        // first slot and offsets[runs] into the total.
        offsets[r + 1] = n;
    }
    for (int r = 0; r < runs; ++r) offsets[r + 1] += offsets[r];
    const size_t first = cloud.points.size();
    // Points already in the cloud are kept, and the new ones follow them.
    cloud.points.resize(first + offsets[runs]);
    CloudPoint* out = cloud.points.data() + first;
#pragma omp parallel for schedule(static) if (runs > 1)
    for (int r = 0; r < runs; ++r) {
        const int end = static_cast<int>(int64_t(count) * (r + 1) / runs);
        size_t k = offsets[r];
        for (int i = static_cast<int>(int64_t(count) * r / runs); i < end; ++i) {
            // The bounds match the counting pass, so run r fills exactly the slots offsets[r] to
            // offsets[r + 1].
            if (words[i] != 0u) pointAt(i, out[k++]);
        }
    }
}

}  // namespace PELK
