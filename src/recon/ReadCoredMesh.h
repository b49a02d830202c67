#pragma once
// Reading the extracted mesh back out of its files.
#include <vector>

#include "recon/CoredFileMeshData.h"

namespace PELK {

// Rewinds the mesh and reads back exactly its counted vertices and polygons (of each corner
// only its index); false after an error line to the mesh's errors when anything is missing,
// damaged or left over.
bool readCoredMesh(CoredFileMeshData<PlyColorAndValueVertex<float>>& mesh,
                   std::vector<PlyColorAndValueVertex<float>>& vertices,
                   std::vector<std::vector<int>>& polygons);

}  // namespace PELK
