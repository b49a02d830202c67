#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <osg/Vec2f>
#include <osg/Vec3f>

#include "platform/util/SharedMemory.h"
#include "render/Buffer.h"

namespace PELK {

using MaskBuffer = Buffer<unsigned char>;

// Copies one triangle's texels from its view into the atlas. A0..A2: the triangle in atlas
// texels (texel (x, y) spans [x, x + 1) x [y, y + 1)); c0..c2: its corners in the view image.
// Texels whose centre lies in the triangle, those its edges pass through with no such texel next
// to them (where the triangle is thinner than a texel), and those within two texels of either inside
// the triangle's box (grown by one texel), take the view pixel at their barycentric position; view
// pixels where nothing was drawn (0) are not copied. Copied texels are marked 1 in coverage.
// triangleMask is scratch, sized and cleared here for the triangle's box only.
void copyTriangleTexels(const osg::Vec2f& A0, const osg::Vec2f& A1, const osg::Vec2f& A2, ImageBuffer& atlas,
                        const osg::Vec3f& c0, const osg::Vec3f& c1, const osg::Vec3f& c2, const ImageBuffer& view,
                        std::vector<unsigned char>& triangleMask, MaskBuffer& coverage);

// The atlas of a bake whose faces are copied concurrently: per texel the copied word with, above
// it, the number of the face that copied it plus one (0: not copied). A texel keeps the word of
// the highest face, which is the word copying the faces one after the other in face order leaves.
// Its texels sit in shared memory, so that processes forked from this one copy into it too.
struct OrderedAtlas {
    OrderedAtlas(int width, int height);
    int width = 0;
    int height = 0;
    SharedMemory memory;
    uint64_t* stamps = nullptr;  // width x height, Buffer layout; null when out of memory
};

// copyTriangleTexels for face number `face` into an ordered atlas; any thread or forked process,
// concurrently with other faces.
void copyTriangleTexels(const osg::Vec2f& A0, const osg::Vec2f& A1, const osg::Vec2f& A2, OrderedAtlas& atlas,
                        uint32_t face, const osg::Vec3f& c0, const osg::Vec3f& c1, const osg::Vec3f& c2,
                        const ImageBuffer& view, std::vector<unsigned char>& triangleMask);

// Writes the copied words of an ordered atlas into the atlas image and marks them in coverage, once
// every face was copied; the other texels keep their word.
void resolveOrderedAtlas(const OrderedAtlas& ordered, ImageBuffer& atlas, MaskBuffer& coverage);

// The first covered texel of the square ring of radius k around (x, y), in the order
// (x - k, y + c), (x + k, y + c), (x + c, y + k), (x + c, y - k) for c = -k..k.
bool findNearestFilled(const MaskBuffer& coverage, int x, int y, int k, int& foundX, int& foundY);

// Gives every uncovered texel the word of the first covered texel of the nearest ring around it
// (radius 1 to maxRadius, as findNearestFilled orders them); texels with nothing covered that
// near keep their word. Coverage does not change, so fills come only from copied texels. Runs
// on the run's threads (workerThreadCount).
void fillHoles(ImageBuffer& atlas, const MaskBuffer& coverage, int maxRadius = 10);

// Gives every uncovered texel the word of the covered texel nearest to it (Chebyshev distance),
// so the texels between and around charts carry the colour of the nearest chart: fillHoles up to
// ringRadius, then each texel farther away takes the word of a neighbour one ring nearer, found
// breadth-first. Without any covered texel the atlas is left as it is.
void fillOutsideCharts(ImageBuffer& atlas, const MaskBuffer& coverage, int ringRadius = 10);

}  // namespace PELK
