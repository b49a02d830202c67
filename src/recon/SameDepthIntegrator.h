#pragma once
// Integrals of two basis functions of one depth, for every pair of derivative orders, kept for
// the seven representative offsets of the depth and neighbours up to two cells apart.
namespace PELK {

class SameDepthIntegrator {
public:
    void set(int depth);
    int depth() const { return depth_; }
    // Integral of the d1-th derivative of (depth, o1) times the d2-th derivative of
    // (depth, o2); 0 when either offset lies outside the depth or they are over two apart.
    double dot(int o1, int o2, int d1, int d2) const;

private:
    int depth_ = 0;
    double table_[3][3][7][5] = {};
};

}  // namespace PELK
