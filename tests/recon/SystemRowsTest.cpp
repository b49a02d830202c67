/*
 * Checks the per-depth system matrix against direct integration on a complete depth-4 tree that is
 * built once and shared. Each entry must equal the integral of the gradients' dot product plus the
 * screening term over that depth's point data. The diagonal must come first, the matrix must be
 * symmetric, and nodes outside the system get empty rows. A second test sets random coarser
 * coefficients, pushes their values to the point data with setPointValuesFromCoarser, and checks
 * that building depth d's rows subtracts the coarser solution's Laplacian and screening parts from
 * each constraint. Integrals1D gives one-axis integrals whose first two arguments select
 * derivatives; the brute-force sums combine them axis by axis.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "SolveFixtures.h"
#include "recon/SystemRows.h"

namespace {

using namespace PELK;
using namespace vantrel_test;

// A complete depth-4 tree with its screening data, shared by the tests here.
struct RowsFixture {
    PreparedTree prepared{sphereCloud(3000, 23), 4, 3};
    std::shared_ptr<InterpolationInfo> info = prepared.interpolationInfo();
    BSplineTables tables{4};
    Octree& tree() { return prepared.tree(); }

    // Forwards to the shared helper with the fixture's tree, data and tables. constraints is
    // written and accumulated, the coarser solution, is read.
    SparseRowMatrix depthMatrix(int d, NodeVector& constraints, const NodeVector& accumulated)
    {
        return vantrel_test::depthMatrix(tree(), info.get(), tables, d, constraints, accumulated);
    }
};

RowsFixture& rowsFixture()
{
    // A function-local static, built on first use and reused by both tests, so the costly
    // preparation runs once per test binary.
    static RowsFixture fixture;
    return fixture;
}

// Point data of local depth d.
std::vector<const OctNode*> dataNodes(const Octree& tree, const InterpolationInfo& info, int d)
{
    // Collects the nodes of local depth d that carry point data, in sorted order.
    std::vector<const OctNode*> nodes;
    for (const OctNode* n : sortedNodes(tree))
        if (tree.localDepth(n) == d && info.points.at(n)) nodes.push_back(n);
    return nodes;
}

// The point data of one depth by cell, for the cells around a node.
class DataCells {
public:
    explicit DataCells(const std::vector<const OctNode*>& data)
    {
        // Keyed by each node's code, so a neighbour is found by encoding a depth and an offset.
        for (const OctNode* n : data) cells_[n->code] = n;
    }
    template <class F>
    void around(const OctNode* node, F&& f) const
    {
        // Calls f for each data node in the 3×3×3 block of cells of node's own depth centred on
        // node, including node's cell: at most 27 calls.
        int d, off[3];
        node->depthAndOffset(d, off);
        for (int x = -1; x <= 1; ++x)
            for (int y = -1; y <= 1; ++y)
                for (int z = -1; z <= 1; ++z) {
                    const auto it = cells_.find(OctNode::encode(d, off[0] + x, off[1] + y, off[2] + z));
                    if (it != cells_.end()) f(it->second);
                }
    }

private:
    std::unordered_map<uint64_t, const OctNode*> cells_;
};

Point3D<double> positionOf(const PointData& data)
{
    return Point3D<double>(data.position[0], data.position[1], data.position[2]);
}

// integral of grad B_A . grad B_B plus valueWeight x weight x B_A x B_B over the given data.
double bruteEntry(Integrals1D& I, const Octree& tree, const InterpolationInfo& info, const DataCells& data,
                  const OctNode* a, const OctNode* b)
{
    int da, oa[3], db, ob[3];
    tree.localDepthAndOffset(a, da, oa);
    tree.localDepthAndOffset(b, db, ob);
    double v[3], g[3];
    for (int k = 0; k < 3; ++k) {
        v[k] = I(0, 0, da, oa[k], db, ob[k]);
        g[k] = I(1, 1, da, oa[k], db, ob[k]);
    }
    // The Laplacian part splits per axis: the gradient integral on one axis times the value
    // integrals on the other two, summed over the three axes.
    double entry = g[0] * v[1] * v[2] + v[0] * g[1] * v[2] + v[0] * v[1] * g[2];
    // The screening part is taken only from data in the cells around a. Each datum adds
    // valueWeight × weight × B_a × B_b at its position.
    data.around(a, [&](const OctNode* t) {
        const PointData& d = *info.points.at(t);
        entry += double(info.valueWeight) * d.weight * basisValue(tree, a, positionOf(d)) *
                 basisValue(tree, b, positionOf(d));
    });
    return entry;
}

// Every row, interior stencil or face entries, equals the Laplacian and screening integrals of
// its pair, and the matrix is symmetric.
TEST(SystemRows, RowsEqualTheIntegralsAndAreSymmetric)
{
    RowsFixture& f = rowsFixture();
    Octree& tree = f.tree();
    Integrals1D I;
    for (int d = 0; d <= 4; ++d) {
        NodeVector constraints = zeroNodeData(tree), accumulated = zeroNodeData(tree);
        const SparseRowMatrix matrix = f.depthMatrix(d, constraints, accumulated);
        const NodeRange range = depthNodes(tree, d);
        // One row per node of depth d, system node or not; column indices point into the same
        // range.
        ASSERT_EQ(matrix.rows(), range.size());
        const DataCells data(dataNodes(tree, *f.info, d));
        std::map<std::pair<int, int>, float> entries;
        int interiorRows = 0;
        for (int r = 0; r < matrix.rows(); ++r) {
            const OctNode* node = sortedNodes(tree)[range.begin + r];
            if (!tree.isSystemNode(node)) {
                EXPECT_EQ(matrix.rowSize(r), 0);
                continue;
            }
            ASSERT_GE(matrix.rowSize(r), 1);
            EXPECT_EQ(matrix.row(r)[0].index, r);  // the diagonal comes first
            // At depth 4, at least one row must come from an interior node.
            interiorRows += tree.isInteriorNode(node);
            for (int e = 0; e < matrix.rowSize(r); ++e) {
                const MatrixEntry& entry = matrix.row(r)[e];
                const OctNode* column = sortedNodes(tree)[range.begin + entry.index];
                ASSERT_TRUE(tree.isSystemNode(column));
                const double expected = bruteEntry(I, tree, *f.info, data, column, node);
                // Relative tolerance with a floor of 1: about 1e-5 absolute for entries near zero
                // and 1e-5·|expected| for large ones.
                EXPECT_NEAR(entry.value, expected, 1e-5 * (1 + std::fabs(expected))) << d << " row " << r;
                entries[{r, entry.index}] = entry.value;
            }
        }
        // Every stored (r, c) needs a stored (c, r) with nearly the same value; a missing mirror
        // fails the test.
        for (const auto& [key, value] : entries) {
            const auto mirror = entries.find({key.second, key.first});
            ASSERT_NE(mirror, entries.end());
            EXPECT_NEAR(mirror->second, value, 1e-6 * (1 + std::fabs(value)));
        }
        if (d == 4) {
            EXPECT_GT(interiorRows, 0);
        }
    }
}

// Building the rows of depth d takes from each constraint the coarser solution's Laplacian and
// screening terms against the node's function, computed here by direct integration.
TEST(SystemRows, CoarseToFineUpdateSubtractsTheCoarserSolution)
{
    RowsFixture& f = rowsFixture();
    Octree& tree = f.tree();
    Integrals1D I;
    // Fixed seed, so the random coarser coefficients in [−1, 1] are the same on every run.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int d = 1; d <= 4; ++d) {
        NodeVector accumulated = zeroNodeData(tree);
        std::vector<const OctNode*> coarser;
        for (const OctNode* n : sortedNodes(tree))
            if (tree.isSystemNode(n) && tree.localDepth(n) == d - 1) {
                accumulated[n->nodeData.nodeIndex] = u(rng);
                coarser.push_back(n);
            }
        // Pushes the coarser solution's values to depth d's point data before the rows are built,
        // because the screening update reads them there.
        setPointValuesFromCoarser(tree, *f.info, d, f.tables, accumulated);
        NodeVector constraints = zeroNodeData(tree);
        f.depthMatrix(d, constraints, accumulated);

        const std::vector<const OctNode*> data = dataNodes(tree, *f.info, d);
        const NodeRange range = depthNodes(tree, d);
        // Every seventh node of the depth keeps the brute-force sums cheap.
        for (int i = range.begin; i < range.end; i += 7) {
            const OctNode* node = sortedNodes(tree)[i];
            if (!tree.isSystemNode(node)) continue;
            double expected = 0;
            int dn, on[3];
            tree.localDepthAndOffset(node, dn, on);
            for (const OctNode* m : coarser) {
                if (!supportsOverlap(tree, m, node)) continue;
                int dm, om[3];
                tree.localDepthAndOffset(m, dm, om);
                double v[3], g[3];
                for (int k = 0; k < 3; ++k) {
                    v[k] = I(0, 0, dm, om[k], dn, on[k]);
                    g[k] = I(1, 1, dm, om[k], dn, on[k]);
                }
                // Each overlapping coarser function's Laplacian against this node's function,
                // weighted by its coefficient, is subtracted.
                expected -= accumulated[m->nodeData.nodeIndex] * (g[0] * v[1] * v[2] + v[0] * g[1] * v[2] + v[0] * v[1] * g[2]);
            }
            for (const OctNode* t : data) {
                const PointData& pd = *f.info->points.at(t);
                const Point3D<double> p = positionOf(pd);
                const double bn = basisValue(tree, node, p);
                // A datum outside this node's support contributes nothing.
                if (bn == 0) continue;
                double coarseValue = 0;
                for (const OctNode* m : coarser) coarseValue += accumulated[m->nodeData.nodeIndex] * basisValue(tree, m, p);
                // The coarser solution's value at the datum, times valueWeight, the datum's weight
                // and the node's function, is subtracted.
                expected -= bn * double(f.info->valueWeight) * pd.weight * coarseValue;
            }
            // The constraints started at zero, so the whole stored value is the coarse-to-fine
            // update.
            EXPECT_NEAR(constraints[i], expected, 1e-4 * (1 + std::fabs(expected))) << d << " node " << i;
        }
    }
    // Depth 0 has nothing coarser.
    NodeVector constraints = zeroNodeData(tree), accumulated = zeroNodeData(tree);
    // With nothing coarser and a zero solution, building depth 0 must leave every constraint at
    // zero.
    f.depthMatrix(0, constraints, accumulated);
    EXPECT_EQ(maxAbs(constraints), 0.0);
}

}  // namespace
