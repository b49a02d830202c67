/*
 * Builds the screened Poisson matrix rows for one depth or one slice. In the same pass, it
 * subtracts from each node's constraint the part already explained by the coarser solution in
 * `accumulated`. fillRows sizes the matrix to the node range and splits it into parts of
 * kRowsPerPart rows, which free threads take; each part's builder.fill writes its rows into that
 * part's own store and attaches them. A row covers the node's 5x5x5 neighbourhood, using the
 * precomputed stencil for interior nodes and systemEntry elsewhere, plus screening from point
 * data. setPointValuesFromCoarser and coarserValueAtPoint evaluate the coarser solution at the
 * samples.
 */
#include "recon/SystemRows.h"

#include <algorithm>
#include <limits>

#include "recon/BSplineIndex.h"
#include "recon/NodeRanges.h"
#include "recon/ParallelFor.h"
#include "recon/SystemNodeChunks.h"

namespace PELK {

namespace {

// Rows of a whole depth are built in parts of this many.
constexpr int kRowsPerPart = 2048;

// A neighbour outside the system in a row's column table.
constexpr int kNoColumn = std::numeric_limits<int>::min();

// The flag finalizeTree sets on system nodes.
inline bool inSystem(const OctNode* node) { return node && (node->nodeData.flags & TreeNodeData::InSystemFlag); }

// Per axis, the three functions of depth d with offsets c - 1, c, c + 1 at p, each on its piece
// over cell c (pieces 2, 1, 0); functions outside the depth give 0.
inline void cellFunctionValues(const BSplineTables& tables, int d, const int c[3],
                               const Point3D<float>& p, double values[3][3])
{
    // res is the number of functions at depth d; for example, d = 3 gives offsets 0..7, so f = -1
    // or f = 8 yields 0.
    const int res = 1 << d;
    for (int a = 0; a < 3; ++a)
        for (int q = 0; q < 3; ++q) {
            const int f = c[a] - 1 + q;
            // Function c - 1 + q covers cell c with its piece 2 - q; for example, the left
            // neighbour (q = 0) lies over c with its last piece, 2.
            values[a][q] = f >= 0 && f < res ? tables.pieces(bsplineFunctionIndex(d, f))[2 - q](p[a]) : 0.0;
        }
}

}  // namespace

SystemRowBuilder::SystemRowBuilder(Octree& tree, const SystemFunctor& functor, const InterpolationInfo* info,
                                   NodeVector& constraints, const SameDepthIntegrator& integrator,
                                   const ChildIntegrator& childIntegrator, const BSplineTables& tables, int d,
                                   const NodeVector& accumulated)
    : tree_(tree), functor_(functor), info_(info), constraints_(constraints), integrator_(integrator),
      childIntegrator_(childIntegrator), tables_(tables), d_(d), accumulated_(accumulated)
{
    // Child stencils are built only from depth 1 on, matching fill, which updates constraints from
    // the coarser depth only when d >= 1.
    setSystemStencil(functor, integrator, stencil_);
    if (d >= 1) setChildSystemStencils(functor, childIntegrator, childStencils_);
}

void SystemRowBuilder::fill(SparseRowMatrix& matrix, NodeRange range, int first, int last, int part,
                            NeighborCache& cache) const
{
    std::vector<MatrixEntry>& entries = matrix.part(part);
    // Room for 125 entries a row, so that the store is never copied as it grows; the store keeps
    // its capacity for the slot's later slices (fresh pages cost a fault each), and pages of it
    // that are never written cost no memory.
    entries.clear();
    // 125 is 5 x 5 x 5, the most entries matrixRowFromStencil writes for one node. For example,
    // 2048 rows bound the part at 256000 entries, and twice that is reserved.
    const size_t bound = size_t(std::max(0, last - first)) * 125;
    if (entries.capacity() < bound) {
        // Swapping with an empty vector frees the old block before reserve, so the old and new
        // blocks are never held together.
        std::vector<MatrixEntry>().swap(entries);
        entries.reserve(2 * bound);
    }
    MatrixEntry row[125];
    // Nodes outside the system keep size 0 and so become empty rows.
    std::vector<int> sizes(size_t(std::max(0, last - first)), 0);
    const OctNode* parent = nullptr;
    const Neighbors5* pn = nullptr;
    for (int i = first; i < last; ++i) {
        OctNode* node = tree_.sortedNodes.treeNodes[i];
        if (!inSystem(node)) continue;
        const Neighbors5& n = cache.getFixedNeighbors5(node);
        const int count = matrixRowFromStencil(tree_, functor_, info_, n, row, range.begin, integrator_, stencil_, tables_);
        // Rows are appended in node order, back to back, which is the layout attachPart walks.
        entries.insert(entries.end(), row, row + count);
        sizes[size_t(i - first)] = count;
        if (d_ >= 1) {
            const int c = node->childIndex();
            // Maps the child index bits (x in bit 0, y in bit 1, z in bit 2) to the stencil order
            // x*4 + y*2 + z; for example, c = 1 gives 4 and c = 4 gives 1.
            const int position = (c & 1) * 4 + (c >> 1 & 1) * 2 + (c >> 2 & 1);
            // Siblings share the parent's neighbourhood, which stays in the cache's slot of its depth.
            if (node->parent != parent) {
                parent = node->parent;
                pn = &cache.getFixedNeighbors5(node->parent);
            }
            updateConstraintsFromCoarser(tree_, functor_, info_, node, n, *pn, constraints_, accumulated_,
                                         childIntegrator_, childStencils_[position], tables_);
        }
    }
    // Row numbers are made relative to the range's first node, the same base used for the columns.
    matrix.attachPart(part, first - range.begin, last - range.begin, sizes.data());
}

namespace {

bool fillRows(Octree& tree, const SystemFunctor& functor, const InterpolationInfo* info,
              SparseRowMatrix& matrix, NodeVector& constraints, const SameDepthIntegrator& integrator,
              const ChildIntegrator& childIntegrator, const BSplineTables& tables, int d,
              const NodeVector& accumulated, NodeRange range)
{
    const SystemRowBuilder builder(tree, functor, info, constraints, integrator, childIntegrator, tables, d,
                                   accumulated);
    // resize drops the previous rows, while the parts keep their capacity for this fill.
    matrix.resize(range.size());
    // One neighbour cache is made per thread, at the depth of the range's nodes.
    std::vector<NeighborCache> caches = threadCaches(tree, tree.depthOffset + d);
    // This is ceiling division; for example, 5000 rows give 3 parts of 2048, 2048 and 904 rows.
    const int parts = (range.size() + kRowsPerPart - 1) / kRowsPerPart;
    matrix.reserveParts(parts);
    // Parts cover disjoint rows, and each node writes only its own constraint, so threads never
    // write the same slot.
    parallelChunks(int(caches.size()), parts, [&](int k, int thread) {
        const int first = range.begin + k * kRowsPerPart;
        builder.fill(matrix, range, first, std::min(range.end, first + kRowsPerPart), k, caches[size_t(thread)]);
    });
    tree.updateMemoryUse();
    return true;
}

}  // namespace

bool getDepthMatrix(Octree& tree, const SystemFunctor& functor, const InterpolationInfo* info,
                    SparseRowMatrix& matrix, NodeVector& constraints,
                    const SameDepthIntegrator& integrator, const ChildIntegrator& childIntegrator,
                    const BSplineTables& tables, int d, const NodeVector& accumulated)
{
    return fillRows(tree, functor, info, matrix, constraints, integrator, childIntegrator, tables, d,
                    accumulated, depthNodes(tree, d));
}

bool getSliceMatrix(Octree& tree, const SystemFunctor& functor, const InterpolationInfo* info,
                    SparseRowMatrix& matrix, NodeVector& constraints,
                    const SameDepthIntegrator& integrator, const ChildIntegrator& childIntegrator,
                    const BSplineTables& tables, int d, const NodeVector& accumulated, int s)
{
    return fillRows(tree, functor, info, matrix, constraints, integrator, childIntegrator, tables, d,
                    accumulated, sliceNodes(tree, d, s));
}

int matrixRowFromStencil(const Octree& tree, const SystemFunctor& functor,
                         const InterpolationInfo* info, const Neighbors5& n, MatrixEntry* row,
                         int firstIndex, const SameDepthIntegrator& integrator,
                         const BSplineStencil<double>& stencil, const BSplineTables& tables)
{
    // The centre of the neighbourhood is the node whose row this is.
    const OctNode* node = n.neighbors[2][2][2];
    int d, off[3];
    tree.localDepthAndOffset(node, d, off);
    // The neighbours' columns (negative for slices below), kNoColumn for those outside the system:
    // each neighbour is read once.
    int column[5][5][5];
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 5; ++y)
            for (int z = 0; z < 5; ++z) {
                const OctNode* M = n.neighbors[x][y][z];
                // Columns are node indices minus firstIndex, so they match the row numbering that
                // attachPart uses.
                column[x][y][z] = inSystem(M) ? M->nodeData.nodeIndex - firstIndex : kNoColumn;
            }

    // Screening: valueWeight x weight x B_N(p) x B_M(p) summed over the point data of the cells
    // that both functions cover.
    double screening[5][5][5] = {};
    if (info) {
        double diagonal = 0;
        forEachPointCell(*info, n, [&](int x, int y, int z, const PointData& data) {
            // c is the cell's offset at depth d, found from the node's offset and the cell's place
            // in the neighbourhood.
            const int c[3] = {off[0] + x - 2, off[1] + y - 2, off[2] + z - 2};
            double values[3][3];
            cellFunctionValues(tables, d, c, data.position, values);
            // The node sits at relative offset 2 - x from the cell, function q = 3 - x.
            const double bn = values[0][3 - x] * values[1][3 - y] * values[2][3 - z];
            const double P = double(info->valueWeight) * data.weight * bn;
            // diagonal sums the same P x bn terms that the loop adds at the centre, and it
            // replaces that entry after the loop.
            diagonal += P * bn;
            for (int i = 0; i < 3; ++i) {
                const double pi = P * values[0][i];
                for (int j = 0; j < 3; ++j) {
                    const double pij = pi * values[1][j];
                    for (int k = 0; k < 3; ++k)
                        if (column[x - 1 + i][y - 1 + j][z - 1 + k] != kNoColumn)
                            screening[x - 1 + i][y - 1 + j][z - 1 + k] += pij * values[2][k];
                }
            }
        });
        screening[2][2][2] = diagonal;
    }

    const bool interior = tree.isInteriorNode(node);
    int count = 0;
    // Interior nodes read the precomputed stencil, while boundary nodes integrate each entry with
    // systemEntry.
    const double diagonal = interior ? stencil.values[2][2][2] : systemEntry(functor, integrator, off, off);
    // The diagonal is written first, so entry 0 of every row is the node itself.
    row[count++] = {column[2][2][2], float(diagonal + screening[2][2][2])};
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 5; ++y)
            for (int z = 0; z < 5; ++z) {
                if (x == 2 && y == 2 && z == 2) continue;
                const int j = column[x][y][z];
                if (j == kNoColumn) continue;
                double value;
                if (interior) {
                    value = stencil.values[x][y][z];
                } else {
                    int md, mo[3];
                    tree.localDepthAndOffset(n.neighbors[x][y][z], md, mo);
                    value = systemEntry(functor, integrator, mo, off);
                }
                // A row holds at most 125 entries: the centre plus every in-system neighbour.
                row[count++] = {j, float(value + screening[x][y][z])};
            }
    return count;
}

void updateConstraintsFromCoarser(const Octree& tree, const SystemFunctor& functor,
                                  const InterpolationInfo* info, const OctNode* node,
                                  const Neighbors5& n, const Neighbors5& pn,
                                  NodeVector& constraints, const NodeVector& accumulated,
                                  const ChildIntegrator& childIntegrator,
                                  const BSplineStencil<double>& childStencil,
                                  const BSplineTables& tables)
{
    int d, off[3];
    tree.localDepthAndOffset(node, d, off);
    const int c = node->childIndex();
    // Each bit picks the 4x4x4 block of the parent's 5x5x5 neighbourhood that overlaps this child;
    // for example, an x bit of 1 starts at column 1.
    const int first[3] = {c & 1, c >> 1 & 1, c >> 2 & 1};
    const bool parentInterior = tree.isInteriorNode(node->parent);
    // Summed in a register (the constraint's store would wait on every term), in the same order.
    float b = constraints[node->nodeData.nodeIndex];
    for (int x = first[0]; x < first[0] + 4; ++x)
        for (int y = first[1]; y < first[1] + 4; ++y)
            for (int z = first[2]; z < first[2] + 4; ++z) {
                const OctNode* M = pn.neighbors[x][y][z];
                if (!inSystem(M)) continue;
                // accumulated holds the coarser depths' solution, which is moved to the right-hand
                // side.
                const float A = accumulated[M->nodeData.nodeIndex];
                if (parentInterior) {
                    b -= A * childStencil.values[x][y][z];
                } else {
                    int md, mo[3];
                    tree.localDepthAndOffset(M, md, mo);
                    b -= A * float(childSystemEntry(functor, childIntegrator, mo, off));
                }
            }
    // Without point data, only the coarser system terms are subtracted.
    if (!info) {
        constraints[node->nodeData.nodeIndex] = b;
        return;
    }
    double sum = 0;
    forEachPointCell(*info, n, [&](int x, int y, int z, const PointData& data) {
        // The node's function on the cell: piece x - 1 per axis.
        const int piece[3] = {x - 1, y - 1, z - 1};
        double bn = 1;
        for (int a = 0; a < 3; ++a) bn *= tables.pieces(bsplineFunctionIndex(d, off[a]))[piece[a]](data.position[a]);
        // coarserValue already includes valueWeight and the sample weight, so each term needs only
        // the node's function value.
        sum += float(bn * data.coarserValue);
    });
    b -= float(sum);
    constraints[node->nodeData.nodeIndex] = b;
}

void setPointValuesFromCoarser(Octree& tree, InterpolationInfo& info, int d,
                               const BSplineTables& tables, const NodeVector& accumulated)
{
    // The caches are made at the parents' depth d - 1, because only the parents' neighbourhoods
    // are read.
    forEachSystemNodeInChunks(tree, depthNodes(tree, d), tree.depthOffset + d - 1, [&](int, OctNode* node, NeighborCache& cache) {
        PointData* data = info.points.at(node);
        if (!data) return;
        const Neighbors3& pn = cache.getNeighbors(node->parent);
        data->coarserValue =
            coarserValueAtPoint(tree, data->position, pn, tables, accumulated) * info.valueWeight * data->weight;
    });
}

float coarserValueAtPoint(const Octree& tree, const Point3D<float>& p, const Neighbors3& pn,
                          const BSplineTables& tables, const NodeVector& accumulated)
{
    int d, off[3];
    tree.localDepthAndOffset(pn.neighbors[1][1][1], d, off);
    // A negative local depth means the parent lies above the system's depths, so the coarser value
    // is 0.
    if (d < 0) return 0;
    double values[3][3];
    // The parent's offset is the cell containing the point, so its 3x3x3 neighbours' functions are
    // the ones that can be nonzero there.
    cellFunctionValues(tables, d, off, p, values);
    float value = 0;
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
            for (int z = 0; z < 3; ++z) {
                const OctNode* M = pn.neighbors[x][y][z];
                if (inSystem(M))
                    value += float(accumulated[M->nodeData.nodeIndex] * values[0][x] * values[1][y] * values[2][z]);
            }
    return value;
}

}  // namespace PELK
