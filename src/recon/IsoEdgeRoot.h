#pragma once

namespace PELK {

class ReconErrors;

// Where along a cell edge the iso surface crosses it, from the values at the two ends and, for the
// non-linear fit, the derivatives along the edge scaled to the edge's length.
struct IsoEdgeFit {
    float x0 = 0, x1 = 0;    // values at the edge's start and end
    float dx0 = 0, dx1 = 0;  // derivatives along the edge times its length
    bool hasGradients = false;
};

enum class IsoRootStatus {
    Ok,
    Clamped,      // the linear root fell outside [0, 1] by rounding and was clamped
    NotACrossing  // both ends carry the same value: no root
};

// The crossing's parameter in [0, 1]: the mean of the real roots in [0, 1] of the quadratic that
// matches both values and the mean derivative, else the linear root. Reports a warning to `errors`
// for a clamped root and an error for an edge without a crossing.
IsoRootStatus isoEdgeRoot(const IsoEdgeFit& fit, float isoValue, double& root, ReconErrors& errors);

}  // namespace PELK
