#pragma once
// Pieces and nodes for the node-method and tile-set tests: a fresh object cache per test and
// small textured grids placed in node cubes.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Material.h"
#include "core/Texture.h"
#include "spatial/CacheFixture.h"
#include "spatial/SpatialIndex.h"
#include "spatial/SpatialIndexNode.h"
#include "spatial/SpatialMesh.h"

namespace PELK {

// A flat n x n grid over [x0, x1] x [y0, y1] at height z, with normals (+z) and uvs over [0, 1].
inline std::shared_ptr<SpatialMesh> gridPiece(int n, double x0, double x1, double y0, double y1, double z,
                                              bool attributes = true) {
    auto piece = std::make_shared<SpatialMesh>();
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            piece->vertices.emplace_back(x0 + (x1 - x0) * i / (n - 1), y0 + (y1 - y0) * j / (n - 1), z);
            if (attributes) {
                piece->normals.emplace_back(0.f, 0.f, 1.f);
                piece->uvs.emplace_back(float(i) / (n - 1), float(j) / (n - 1));
            }
        }
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const int32_t a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            piece->triangles.push_back({a, b, d});
            piece->triangles.push_back({a, d, c});
        }
    piece->computeBound();
    return piece;
}

// A w x h texture of `channels` channels with a colour ramp, stored in `cache`.
inline std::shared_ptr<Texture> storedTexture(CachManager& cache, int w, int h, int channels) {
    std::vector<unsigned char> bytes(size_t(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                bytes[(size_t(y) * w + x) * channels + c] = c == 3 ? 128 : (unsigned char)(x * 255 / w + c * 40 + y);
    auto texture = std::make_shared<Texture>();
    texture->setData(bytes.data(), w, h, channels, false);
    saveTexture(cache, texture);
    return texture;
}

inline std::shared_ptr<Material> texturedMaterial(const std::shared_ptr<Texture>& texture) {
    auto material = std::make_shared<Material>();
    material->diffuseTexture = texture;
    return material;
}

// A grid covering the middle of a node's cube (inset by `inset` of its edge), stored in its tree's cache.
inline MeshRef storedPieceIn(const SpatialIndexNode& node, int n, const std::shared_ptr<Material>& material,
                             double inset = 0.1, double height = 0.5) {
    const double t = node.tileSize;
    auto piece = gridPiece(n, node.xMin() + inset * t, node.xMax() - inset * t, node.yMin() + inset * t,
                           node.yMax() - inset * t, node.zMin() + height * t);
    piece->material = material;
    saveSpatialMesh(node.cache(), piece);
    return MeshRef{piece->id, piece->vertices.size()};
}

// A piece's triangles as index triples, as the surface-distance helper takes them.
inline std::vector<std::array<int64_t, 3>> trianglesOf(const SpatialMesh& mesh) {
    std::vector<std::array<int64_t, 3>> out;
    for (const MeshTriangle& t : mesh.triangles) out.push_back({t[0], t[1], t[2]});
    return out;
}

}  // namespace PELK
