#pragma once
// A flat test mesh for the octree tests.
#include <cstdint>
#include <memory>

#include "core/Mesh.h"

namespace PELK {

// A flat n x n grid over [x0, x1] x [y0, y1] at height z, two triangles per square.
inline std::shared_ptr<Mesh> gridMesh(int n, double x0, double x1, double y0, double y1, double z) {
    auto m = std::make_shared<Mesh>();
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            m->vertices.emplace_back(float(x0 + (x1 - x0) * i / (n - 1)), float(y0 + (y1 - y0) * j / (n - 1)), float(z));
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const uint32_t a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            m->triangles.emplace_back(a, b, d);
            m->triangles.emplace_back(a, d, c);
        }
    return m;
}

}  // namespace PELK
