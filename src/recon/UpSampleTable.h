#pragma once
// Prolongation weights between a depth p and the next: function P of depth p is the weighted
// sum of the children 2P - 1 .. 2P + 2 of depth p + 1 (the two-scale relation).
#include <array>

namespace PELK {

// Integer weights (1, 3, 3, 1 before folding at the faces) of parent P for the children
// 2P - 1 + i, i = 0..3; children outside the depth fold onto their mirror images with sign -1.
std::array<int, 4> upSampleCoefficients(int parentDepth, int parent);

class UpSampleTable {
public:
    void set(int parentDepth);
    int depth() const { return depth_; }
    // Weight of parent P (depth p) for child C (depth p + 1); 0 when C is not among P's four.
    double weight(int parent, int child) const;
    // The weight of an interior parent for its child at 2P - 1 + i.
    double interiorWeight(int i) const { return values_[1][i]; }

private:
    int depth_ = 0;
    double values_[3][4] = {};  // parents 0, interior, 2^p - 1
};

}  // namespace PELK
