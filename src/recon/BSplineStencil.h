#pragma once
// Precomputed 5x5x5 neighbourhoods of matrix and divergence entries: translates of each other
// for every interior node of a depth, so interior rows need no table look-ups.
#include "recon/BSplineEntries.h"

namespace PELK {

// values[i][j][k] belongs to the neighbour at relative offsets (i - 2, j - 2, k - 2).
template <class T>
struct BSplineStencil {
    T values[5][5][5] = {};
};

// Entry [i][j][k]: the neighbour (c-2+i, c-2+j, c-2+k) against the centre c = 2^d / 2.
void setSystemStencil(const SystemFunctor& f, const SameDepthIntegrator& integrator,
                      BSplineStencil<double>& stencil);

// For each child position cx * 4 + cy * 2 + cz at depth d = integrator.depth() + 1: entry
// [i][j][k] is the parent-depth neighbour (P+i, P+j, P+k), P = 2^d / 4 - 2, against the child
// (C+cx, C+cy, C+cz), C = 2^(d-1) with its lowest bit cleared.
void setChildSystemStencils(const SystemFunctor& f, const ChildIntegrator& integrator,
                            BSplineStencil<double> stencils[8]);
void setChildDivergenceStencils(const DivergenceFunctor& f, const ChildIntegrator& integrator,
                                ChildDivergenceForm form,
                                BSplineStencil<Point3D<double>> stencils[8]);

}  // namespace PELK
