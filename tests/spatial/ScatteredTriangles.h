#pragma once
// Small triangles scattered by a fixed sequence, for measures that must not let them go missing.
#include <cstdint>

#include <osg/BoundingBox>

#include "spatial/MeshArrays.h"

namespace PELK {

// `count` separate triangles (p, p + a, p + b), their first corners p spread over `corners`.
inline MeshArrays scatteredTriangles(int32_t count, uint32_t seed, const osg::BoundingBoxd& corners,
                                     const osg::Vec3d& a, const osg::Vec3d& b) {
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    MeshArrays scattered;
    for (int32_t t = 0; t < count; ++t) {
        const double x = next(), y = next(), z = next();
        const osg::Vec3d p(corners._min.x() + x * (corners._max.x() - corners._min.x()),
                           corners._min.y() + y * (corners._max.y() - corners._min.y()),
                           corners._min.z() + z * (corners._max.z() - corners._min.z()));
        scattered.vertices.insert(scattered.vertices.end(), {p, p + a, p + b});
        scattered.triangles.push_back({uint32_t(3 * t), uint32_t(3 * t + 1), uint32_t(3 * t + 2)});
    }
    return scattered;
}

}  // namespace PELK
