#pragma once
#include <string>
#include <vector>

#include "input/ModelInput.h"
#include "input/PlyFile.h"

namespace PELK {

class Mesh;

// A PLY file (ASCII or binary) as one mesh under a fresh root node: vertices, per-vertex colours
// when the file has red/r, green/g and blue/b, and its polygons fan-triangulated. No normals,
// texture coordinates or material.
class ModelInputPly : public ModelInput {
public:
    using ModelInput::ModelInput;
    bool load(Model& model) override;
};

// Which of the coloured vertex table's properties (x, y, z, value, red, green, blue, r, g, b) the
// file's "vertex" element has. False when the file cannot be opened or has no valid header.
bool readPlyHeader(const std::string& path, bool (&flags)[10]);

// Read the file's vertices and polygons into the mesh (vertices and triangles); the vertex
// records are handed back for their colours. A polygon that refers to a vertex the file does not
// have makes no triangle: its triangles are added to dropped. False, after an ERROR line naming
// the file, when the file is damaged or has no face list.
bool readPlyColored(Mesh& mesh, const std::string& path, std::vector<PlyColorAndValueVertex<float>>& records,
                    size_t& dropped);
bool readPlyPlain(Mesh& mesh, const std::string& path, std::vector<PlyValuedVertex>& records, size_t& dropped);

}  // namespace PELK
