/*
 * Computes the function value at each corner of the leaf faces lying in one slice plane of depth
 * d, plus the gradient with the non-linear fit, and each leaf's square index there. A corner
 * shared by several leaves is evaluated only by the leaf that first finds its flag unset, through
 * the neighbour that firstLeafAround picks. Its value is stored with atomic writes before its set
 * flag and copied up to the coarser slices of the ancestors that share it.
 */
#include "recon/IsoExtraction.h"
#include "recon/IsoSquareTables.h"

namespace PELK {

bool evaluateSliceCorners(IsoExtraction& x, int d, int first, int last, int z) {
    const Octree& tree = x.tree;
    const DepthEvaluator& evaluator = *x.evaluators[d];
    // Slabs first - z .. last - z with s = slab + z: z = 1 takes the top planes of the slabs
    // below, z = 0 the bottom planes, both giving slices first..last.
    return forEachSlabCell(x, d, first - z, last - z, CellKind::Leaf, [&](OctNode* leaf, int thread, int slab) {
        const int s = slab + z;
        SliceIsoData& slice = x.slice(d, s);
        NeighborCache& cache = x.caches(d, thread).neighbors;
        const bool interior = isInteriorSupported(tree, leaf->parent);
        const int* corners = slice.tables.corners(leaf);
        float values[4];
        for (int c2 = 0; c2 < 4; c2++) {
            const int k = corners[c2];
            const int c = c2 | z << 2;
            Point3D<float> gradient;
            float value;
            if (!isSet(slice.cornerSet[k])) {
                // The value is the first leaf's of the slab around the corner, whichever gets here
                // first: the leaves' sums may round differently.
                const int cx = c2 & 1, cy = c2 >> 1;
                // The four places in the neighbour grid that share the corner; the leaf is at (1,
                // 1), so for c2 = 0 the places are (0,0), (1,0), (0,1) and the leaf.
                const int places[4][2] = {{cx, cy}, {cx + 1, cy}, {cx, cy + 1}, {cx + 1, cy + 1}};
                int which = 0;
                OctNode* owner = firstLeafAround(tree, cache.getNeighbors(leaf), places, 4, which);
                if (owner == leaf) {
                    cornerValueAndGradient(tree, cache, leaf, c, x.solution, x.coarse, evaluator, interior, value, gradient);
                } else {
                    // The owner sits diagonally opposite in the square, so the shared point is its
                    // mirrored corner: which = 0 gives corner (1,1), which = 3 gives (0,0), both
                    // with the same z.
                    const int ownerCorner = (1 - which % 2) | (1 - which / 2) << 1 | z << 2;
                    cornerValueAndGradient(tree, cache, owner, ownerCorner, x.solution, x.coarse, evaluator,
                                           isInteriorSupported(tree, owner->parent), value, gradient);
                }
                atomicStore(slice.cornerValues[k], value);
                if (x.nonLinearFit)
                    for (int a = 0; a < 3; a++) atomicStore(slice.cornerGradients[k][a], gradient[a]);
                // The flag is stored last, with release order, so a reader that sees it set also
                // sees the value and gradient.
                markSet(slice.cornerSet[k]);
            } else {
                value = atomicLoad(slice.cornerValues[k]);
                if (x.nonLinearFit)
                    for (int a = 0; a < 3; a++) gradient[a] = atomicLoad(slice.cornerGradients[k][a]);
            }
            values[c2] = value;
            // The corner is also a corner of every ancestor whose face in this plane it shares, and
            // coarser depths run later: they find it set and keep the finest leaf's value.
            OctNode* node = leaf;
            // The corner is also the parent's corner c when the node is the parent's child c; that
            // child index carries z too, so slice ss is the parent's ss / 2, e.g. z = 1 in slab 5
            // gives slice 6, parent slice 3.
            for (int dd = d, ss = s; tree.isSortedSystemNode(node->parent) && node->childIndex() == c;) {
                node = node->parent;
                dd--;
                ss /= 2;
                SliceIsoData& coarser = x.slice(dd, ss);
                const int kk = coarser.tables.corners(node)[c2];
                atomicStore(coarser.cornerValues[kk], value);
                if (x.nonLinearFit)
                    for (int a = 0; a < 3; a++) atomicStore(coarser.cornerGradients[kk][a], gradient[a]);
                markSet(coarser.cornerSet[kk]);
            }
        }
        // Later stages read the leaf's square index from here, by its position in the slice
        // tables.
        slice.mcIndex[slice.cell(leaf)] = uint8_t(squareIndex(values, x.isoValue));
    });
}

}  // namespace PELK
