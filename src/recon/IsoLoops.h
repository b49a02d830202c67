#pragma once
// Closing the iso-line segments of one cell into loops.
#include <cstdint>
#include <functional>
#include <vector>

#include "recon/IsoRecords.h"

namespace PELK {

// The other vertex on the same coarse edge as key, or null.
using VertexPartner = std::function<const int64_t*(int64_t key)>;

// Takes the last segment and follows segments from end to start until the loop closes; a vertex
// with no outgoing segment continues from its partner on the other half of its coarse edge. The
// used segments are removed and loop gets the vertices in order. False when the loop cannot be
// closed: no segment and no partner, or a partner that leads straight back (stuck is the vertex).
bool closeIsoLoop(std::vector<IsoEdge>& segments, const VertexPartner& partner, std::vector<int64_t>& loop,
                  int64_t& stuck);

}  // namespace PELK
