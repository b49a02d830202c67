#pragma once
// Meshes, textures and models shared by the software renderer's tests and benchmark.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/Model.h"

namespace vantrel_test {

// The height of the bumpy terrain at (x, y) in [-0.5, 0.5]^2.
float terrainHeight(float x, float y);

// side x side vertices over [-0.5, 0.5]^2 at terrainHeight, uvs 0..1 across, two triangles per
// grid square wound to face +z, with face normals.
std::shared_ptr<PELK::Mesh> terrainMesh(int side);

// The axis-aligned cube [-0.5, 0.5]^3, 8 vertices and 12 outward-wound triangles, without normals.
std::shared_ptr<PELK::Mesh> unitCube();

// A width x height texture of distinct opaque colours (no lower level): texel (col, row) of the
// first image row is textureColour(col, row).
std::shared_ptr<PELK::Texture> distinctTexture(int width, int height);
uint32_t textureColour(int column, int row);

// A model whose root holds the meshes, with its bound computed.
std::shared_ptr<PELK::Model> modelOf(const std::vector<std::shared_ptr<PELK::Mesh>>& meshes);

}  // namespace vantrel_test
