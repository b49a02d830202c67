#pragma once
// The extraction appends vertices and polygons in the order its threads reach them. Put in one
// order fixed by the mesh itself, the trimming and everything after it give the same result on
// any number of threads.
#include <vector>

#include "recon/PlyColorAndValueVertex.h"

namespace PELK {

// Vertices by position, then value, then colour; each polygon turned (orientation kept) to start
// at its smallest index; polygons in lexicographic order of their corners. The same on any
// number of threads.
void canonicalMeshOrder(std::vector<PlyColorAndValueVertex<float>>& vertices,
                        std::vector<std::vector<int>>& polygons, int threads = 1);

}  // namespace PELK
