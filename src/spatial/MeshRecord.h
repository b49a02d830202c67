#pragma once
// The geometry of a "mesh" record: counts in the JSON's "g" object and the arrays back to back in
// the byte column, little-endian: positions (3 x float64), normals (3 x float32), texture
// coordinates (2 x float32), colours (3 x float32), triangles (3 x int32). The colour count "c" is
// written only for a mesh with colours; a record without it has none.
#include <string>

#include <nlohmann/json.hpp>

#include "spatial/MeshArrays.h"

namespace PELK {

// Writes "v", "n", "t", "i" (and "c" when there are colours) into `g` and returns the bytes.
// Normals, texture coordinates or colours whose count differs from the vertex count are written as
// absent.
std::string encodeMeshGeometry(const MeshView& mesh, nlohmann::json& g);

// Reads the arrays back. Fails, with the reason in `error`, when a count is not an unsigned
// integer, a normal, texture-coordinate or colour count is neither 0 nor the vertex count, the byte length
// differs from what the counts need, or an index lies outside the vertices. Nothing is allocated
// beyond what the bytes hold.
bool decodeMeshGeometry(const nlohmann::json& g, const std::string& bytes, MeshArrays& out, std::string& error);

}  // namespace PELK
