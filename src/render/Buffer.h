#pragma once
#include <memory>

#include <osg/Vec3d>

namespace PELK {

// A width x height image of elements laid out like a glReadPixels result: row 0 is the last row
// in memory, so (x, y) counts y from the top of the picture while the memory starts at its bottom.
template <typename T>
class Buffer {
public:
    Buffer(int width, int height)
        : width(width),
          height(height),
          count(width * height),
          rowBytes(width * static_cast<int>(sizeof(T))),
          lastRowOffset(width * (height - 1)),
          data(new T[static_cast<size_t>(width) * static_cast<size_t>(height)]) {}

    T& operator()(int x, int y) { return data[x + lastRowOffset - y * width]; }
    const T& operator()(int x, int y) const { return data[x + lastRowOffset - y * width]; }

    const int width;
    const int height;
    const int count;
    const int rowBytes;
    const int lastRowOffset;
    // Default-initialised: words and doubles start undefined, vectors at (0, 0, 0).
    const std::unique_ptr<T[]> data;
};

using ImageBuffer = Buffer<unsigned int>;
using DepthBuffer = Buffer<double>;
using Vec3dBuffer = Buffer<osg::Vec3d>;

// Null (after an ERROR line) for a negative size or one whose element count or byte count
// does not fit an int.
std::shared_ptr<ImageBuffer> makeImageBuffer(int width, int height);
std::shared_ptr<DepthBuffer> makeDepthBuffer(int width, int height);
std::shared_ptr<Vec3dBuffer> makeVec3dBuffer(int width, int height);

}  // namespace PELK
