/*
 * Builds the fixture meshes, texture and model. terrainMesh lays a side x side vertex grid at
 * terrainHeight and splits each square into two triangles. unitCube indexes its corners by bit.
 * distinctTexture packs textureColour into RGBA bytes. modelOf hangs the meshes under one root and
 * computes the bound.
 */
#include "render/SoftRenderFixtures.h"

#include <cmath>

namespace vantrel_test {

using namespace PELK;

float terrainHeight(float x, float y) {
    return 0.04f * std::sin(23.0f * x) * std::cos(19.0f * y) + 0.02f * std::sin(61.0f * x + 37.0f * y);
}

std::shared_ptr<Mesh> terrainMesh(int side) {
    auto mesh = std::make_shared<Mesh>();
    for (int j = 0; j < side; ++j) {
        for (int i = 0; i < side; ++i) {
            // u and v run from 0 to 1 inclusive, so side must be at least 2 for side - 1 to be
            // nonzero.
            const float u = float(i) / (side - 1);
            const float v = float(j) / (side - 1);
            mesh->vertices.emplace_back(u - 0.5f, v - 0.5f, terrainHeight(u - 0.5f, v - 0.5f));
            mesh->uvs.emplace_back(u, v);
        }
    }
    for (int j = 0; j + 1 < side; ++j) {
        for (int i = 0; i + 1 < side; ++i) {
            // Row-major indices: a is the square's lower corner, b the next in its row, c the one
            // a row up, d diagonal; side 3, i 1, j 0 gives 1, 2, 4, 5.
            const unsigned a = j * side + i, b = a + 1, c = a + side, d = c + 1;
            mesh->triangles.emplace_back(a, b, d);
            mesh->triangles.emplace_back(a, d, c);
        }
    }
    mesh->computeFaceNormals();
    mesh->computeBound();
    return mesh;
}

std::shared_ptr<Mesh> unitCube() {
    auto mesh = std::make_shared<Mesh>();
    // Bit 0 picks x, bit 1 y and bit 2 z, so vertex 5 is (0.5, -0.5, 0.5).
    for (int i = 0; i < 8; ++i)
        mesh->vertices.emplace_back(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f);
    const unsigned faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
        mesh->triangles.emplace_back(f[0], f[1], f[2]);
        mesh->triangles.emplace_back(f[0], f[2], f[3]);
    }
    mesh->computeBound();
    return mesh;
}

// Red sits in the low byte; column 1, row 2 gives red 90, green 150, blue 140, alpha 255.
uint32_t textureColour(int column, int row) {
    return 0xFF000000u | uint32_t(40 + 50 * column) | uint32_t(30 + 60 * row) << 8 |
           uint32_t(200 - 20 * (column + row)) << 16;
}

std::shared_ptr<Texture> distinctTexture(int width, int height) {
    std::vector<unsigned char> bytes;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            const uint32_t c = textureColour(column, row);
            // Low byte first, so each texel is laid out red, green, blue, alpha.
            for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<unsigned char>(c >> (8 * k)));
        }
    }
    auto texture = std::make_shared<Texture>();
    texture->setData(bytes.data(), width, height, 4, false);
    return texture;
}

std::shared_ptr<Model> modelOf(const std::vector<std::shared_ptr<Mesh>>& meshes) {
    auto model = std::make_shared<Model>();
    model->root = std::make_shared<ModelNode>();
    for (const auto& mesh : meshes) {
        // Face normals a mesh already has, such as the terrain's, are kept.
        if (mesh->faceNormals.empty()) mesh->computeFaceNormals();
        model->root->meshes.push_back(mesh);
        model->meshes.push_back(mesh);
    }
    model->computeBound();
    return model;
}

}  // namespace vantrel_test
