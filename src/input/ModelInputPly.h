#pragma once
#include <string>
#include <vector>

#include "input/ModelInput.h"
#include "input/PlyFile.h"

namespace PELK {

class Mesh;

// A PLY file (ASCII or binary) as one mesh under a fresh root node: vertices (read in double
// precision, kept relative to an origin near the model: LocalOrigin.h), per-vertex colours when
// the file has red/r, green/g and blue/b, and its polygons fan-triangulated. No normals, texture
// coordinates or material.
class ModelInputPly : public ModelInput {
public:
    using ModelInput::ModelInput;
    bool load(Model& model) override;
};

// Which of the coloured vertex table's properties (x, y, z, value, red, green, blue, r, g, b) the
// file's "vertex" element has. False when the file cannot be opened or has no valid header.
bool readPlyHeader(const std::string& path, bool (&flags)[10]);

// Reads the file's vertex records (positions in double precision) and its polygons, as
// triangles, into the mesh (its vertices are left to the caller). A polygon that refers to a
// vertex the file does not have makes no triangle: its triangles are added to dropped. False,
// after an ERROR line naming the file, when the file is damaged or has no face list.
bool readPlyMesh(Mesh& mesh, const std::string& path, std::vector<PlyColorAndValueVertex<double>>& records,
                 size_t& dropped);

}  // namespace PELK
