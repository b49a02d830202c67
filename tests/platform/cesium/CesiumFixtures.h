#pragma once
// Small meshes, textures and frames built in code for the tile writer's tests and benchmark.
#include <cmath>
#include <memory>

#include "platform/tiles/cesium/Mesh.h"

namespace vantrel_test {

// East-north-up frame at a point given in degrees and metres on WGS84: local metres to
// Earth-centred coordinates, for row vectors.
inline PELK::Matrixd enuFrame(double lonDeg, double latDeg, double height) {
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2 - f);
    const double lon = lonDeg * M_PI / 180, lat = latDeg * M_PI / 180;
    const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    const osg::Vec3d origin((n + height) * std::cos(lat) * std::cos(lon), (n + height) * std::cos(lat) * std::sin(lon),
                            (n * (1 - e2) + height) * std::sin(lat));
    const osg::Vec3d east(-std::sin(lon), std::cos(lon), 0);
    const osg::Vec3d north(-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat));
    const osg::Vec3d up(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
    return PELK::Matrixd(east.x(), east.y(), east.z(), 0, north.x(), north.y(), north.z(), 0, up.x(), up.y(),
                         up.z(), 0, origin.x(), origin.y(), origin.z(), 1);
}

// An image whose top half (rows 0 .. h/2-1) is red and bottom half blue, with a horizontal green
// ramp; alpha is `alpha` everywhere.
inline std::shared_ptr<PELK::Cesium::MemoryTexture> splitTexture(int w, int h, int format, unsigned char alpha) {
    std::vector<unsigned char> data(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &data[(size_t(y) * w + x) * 4];
            const bool top = y < h / 2;
            p[0] = top ? 220 : 20;
            p[1] = static_cast<unsigned char>(255 * x / std::max(1, w - 1));
            p[2] = top ? 20 : 220;
            p[3] = alpha;
        }
    return std::make_shared<PELK::Cesium::MemoryTexture>(w, h, format, "split", std::move(data));
}

// A gently waved grid of cells x cells squares (two triangles each) of `size` metres whose corner is
// at `origin`, in the frame `matrix` maps to Earth-centred coordinates.
inline std::shared_ptr<PELK::Cesium::Mesh> gridMesh(const osg::Vec3d& origin, double size, int cells, bool normals,
                                                    bool uvs, std::shared_ptr<PELK::Cesium::MemoryTexture> texture,
                                                    const PELK::Matrixd& matrix) {
    auto mesh = std::make_shared<PELK::Cesium::Mesh>();
    mesh->matrix = matrix;
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i) {
            const double x = origin.x() + size * i / cells, y = origin.y() + size * j / cells;
            const double z = origin.z() + 0.05 * size * std::sin(i * 0.7) * std::cos(j * 0.4);
            mesh->positions.insert(mesh->positions.end(), {float(x), float(y), float(z)});
            if (normals) {
                osg::Vec3d n(-0.3 * std::cos(i * 0.7), 0.2 * std::sin(j * 0.4), 1.0);
                n.normalize();
                mesh->normals.insert(mesh->normals.end(), {float(n.x()), float(n.y()), float(n.z())});
            }
            if (uvs) mesh->texcoords.insert(mesh->texcoords.end(), {float(i) / cells, float(j) / cells});
        }
    const uint32_t row = cells + 1;
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            const uint32_t a = j * row + i, b = a + 1, c = a + row, d = c + 1;
            mesh->indices.insert(mesh->indices.end(), {a, b, d, a, d, c});
        }
    mesh->material = std::make_shared<PELK::Cesium::Material>();
    mesh->material->texture = std::move(texture);
    return mesh;
}

}  // namespace vantrel_test
