#include "render/Buffer.h"

#include <climits>

#include <glog/logging.h>

namespace PELK {

namespace {

template <typename T>
std::shared_ptr<Buffer<T>> makeBuffer(int width, int height) {
    // count, rowBytes and the (x, y) arithmetic are ints; a size they cannot hold would index
    // outside the allocation.
    const long long count = static_cast<long long>(width) * height;
    if (width < 0 || height < 0 || count > INT_MAX / static_cast<long long>(sizeof(T))) {
        LOG(ERROR) << "invalid buffer size:" << width << "x" << height;
        return nullptr;
    }
    return std::make_shared<Buffer<T>>(width, height);
}

}  // namespace

std::shared_ptr<ImageBuffer> makeImageBuffer(int width, int height) {
    return makeBuffer<unsigned int>(width, height);
}

std::shared_ptr<DepthBuffer> makeDepthBuffer(int width, int height) {
    return makeBuffer<double>(width, height);
}

std::shared_ptr<Vec3dBuffer> makeVec3dBuffer(int width, int height) {
    return makeBuffer<osg::Vec3d>(width, height);
}

}  // namespace PELK
