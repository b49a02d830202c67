#pragma once
// The records of the iso-surface extraction: vertices found on cell edges and the directed
// segments between them on cell faces.
#include <cstdint>

#include "recon/PlyColorAndValueVertex.h"

namespace PELK {

struct IsoVertex {
    int index = -1;  // position in the point file
    PlyColorAndValueVertex<float> vertex;
};

// A directed iso-line segment between two vertex keys.
struct IsoEdge {
    int64_t from = 0;
    int64_t to = 0;
};

struct FaceEdges {
    IsoEdge edges[2];
    int count = 0;
};

}  // namespace PELK
