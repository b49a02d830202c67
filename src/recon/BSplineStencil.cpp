/*
 * Fills precomputed stencils by evaluating entries around one representative interior node of a
 * depth, and stores the 5x5x5 neighbourhood. fillSameDepth and fillChild take the entry as a
 * callback, so the system and divergence variants share the same loops.
 */
#include "recon/BSplineStencil.h"

#include "recon/BSplineIndex.h"

namespace PELK {

namespace {

template <class T, class Entry>
void fillSameDepth(int depth, BSplineStencil<T>& stencil, Entry entry)
{
    // Example: at depth 4, res 16 and c 8, so the neighbours run over offsets 6..10, inside the
    // 3..12 that isInteriorOffsets accepts.
    const int c = bsplineResolution(depth) / 2;
    const int centre[3] = {c, c, c};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 5; ++k) {
                const int neighbour[3] = {c - 2 + i, c - 2 + j, c - 2 + k};
                stencil.values[i][j][k] = entry(neighbour, centre);
            }
}

template <class T, class Entry>
void fillChild(int childDepth, BSplineStencil<T> stencils[8], Entry entry)
{
    // C is an even child offset, so C and C+1 share the parent C/2. Example: child depth 5 gives
    // res 32, C 16 and P 6. Child 16 meets parents 6..9 and child 17 meets parents 7..10, so the
    // five parents 6..10 cover both children.
    const int C = (bsplineResolution(childDepth) / 2) & ~1;
    const int P = bsplineResolution(childDepth) / 4 - 2;
    for (int position = 0; position < 8; ++position) {
        // Bit 2 of position picks x, bit 1 picks y and bit 0 picks z, matching cx * 4 + cy * 2 +
        // cz.
        const int child[3] = {C + (position >> 2 & 1), C + (position >> 1 & 1), C + (position & 1)};
        for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j)
                for (int k = 0; k < 5; ++k) {
                    const int parent[3] = {P + i, P + j, P + k};
                    stencils[position].values[i][j][k] = entry(parent, child);
                }
    }
}

}  // namespace

void setSystemStencil(const SystemFunctor& f, const SameDepthIntegrator& integrator,
                      BSplineStencil<double>& stencil)
{
    fillSameDepth(integrator.depth(), stencil,
                  [&](const int* a, const int* b) { return systemEntry(f, integrator, a, b); });
}

void setChildSystemStencils(const SystemFunctor& f, const ChildIntegrator& integrator,
                            BSplineStencil<double> stencils[8])
{
    // The integrator's depth is the parent depth, so the children lie one depth deeper.
    fillChild(integrator.depth() + 1, stencils, [&](const int* parent, const int* child) {
        return childSystemEntry(f, integrator, parent, child);
    });
}

void setChildDivergenceStencils(const DivergenceFunctor& f, const ChildIntegrator& integrator,
                                ChildDivergenceForm form,
                                BSplineStencil<Point3D<double>> stencils[8])
{
    fillChild(integrator.depth() + 1, stencils, [&](const int* parent, const int* child) {
        return childDivergenceEntry(f, integrator, parent, child, form);
    });
}

}  // namespace PELK
