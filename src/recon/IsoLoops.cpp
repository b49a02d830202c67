#include "recon/IsoLoops.h"

namespace PELK {

bool closeIsoLoop(std::vector<IsoEdge>& segments, const VertexPartner& partner, std::vector<int64_t>& loop,
                  int64_t& stuck) {
    loop.clear();
    const int64_t start = segments.back().from;
    int64_t current = segments.back().to;
    segments.pop_back();
    // Two jumps in a row would go back and forth between the halves of one edge for ever.
    bool jumped = false;
    while (current != start) {
        size_t next = 0;
        while (next < segments.size() && segments[next].from != current) next++;
        loop.push_back(current);
        if (next < segments.size()) {
            current = segments[next].to;
            segments[next] = segments.back();
            segments.pop_back();
            jumped = false;
            continue;
        }
        const int64_t* other = jumped ? nullptr : partner(current);
        if (!other) {
            stuck = current;
            return false;
        }
        current = *other;
        jumped = true;
    }
    loop.push_back(start);
    return true;
}

}  // namespace PELK
