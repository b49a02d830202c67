#pragma once
// Integrals of a basis function of depth p against one of depth p + 1, for every pair of
// derivative orders, kept for the seven representative parent offsets and the eight child
// offsets 2a - 3 .. 2a + 4 that overlap parent a.
namespace PELK {

class ChildIntegrator {
public:
    void set(int parentDepth);
    int depth() const { return depth_; }
    // Integral of the d1-th derivative of (p, a) times the d2-th derivative of (p + 1, c);
    // 0 outside the depths or when the supports do not meet.
    double dot(int a, int c, int d1, int d2) const;

private:
    int depth_ = 0;
    double table_[3][3][7][8] = {};
};

}  // namespace PELK
