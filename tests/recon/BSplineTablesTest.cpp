/*
 * Checks the exact B-spline tables, corner evaluators, up-sample weights and 3D grid transfer
 * weights against the independent formula in BSplineReference.h and against each other. Function
 * indices are mapped to (depth, offset) and back, and each table is compared with direct
 * evaluation at seeded random points or at cell corners. A failure therefore repeats from run to
 * run and prints the depth, offset and point involved.
 */
#include <gtest/gtest.h>

#include <random>

#include "recon/BSplineIndex.h"
#include "recon/BSplineReference.h"
#include "recon/BSplineTables.h"
#include "recon/CornerEvaluator.h"
#include "recon/GridTransferWeights.h"

using namespace PELK;
using recon_test::dirichletBSpline;

TEST(BSplineTables, PiecesEvaluateTheBasis)
{
    const BSplineTables tables(5);
    // Depths 0..5 hold 2^d functions each, so 1 + 2 + 4 + 8 + 16 + 32 = 63.
    ASSERT_EQ(tables.functionCount(), 63);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int f = 0; f < tables.functionCount(); ++f) {
        int depth, offset;
        bsplineDepthAndOffset(f, depth, offset);
        ASSERT_EQ(bsplineFunctionIndex(depth, offset), f);
        for (int n = 0; n < 50; ++n) {
            const double x = unit(rng);
            // Only the value and the first derivative are compared. The tolerance grows with 1 <<
            // depth because each derivative carries a factor of the resolution.
            for (int k = 0; k < 2; ++k)
                ASSERT_NEAR(bsplineValue(depth, offset, x, k),
                            dirichletBSpline(depth, offset, x, k), 1e-12 * (1 << depth))
                    << depth << " " << offset << " " << x;
            // The table's piece of the cell holding x.
            const int r = std::min(int(x * (1 << depth)), (1 << depth) - 1) - offset;
            // Function (depth, offset) is nonzero only on cells offset-1 to offset+1, so the table
            // stores three pieces, indexed r + 1. For example, at depth 2 with x = 0.6, the cell
            // is 2, and for offset 1 that gives r = 1, piece 2. The min keeps x just below 1 in
            // the last cell.
            if (r < -1 || r > 1) continue;
            ASSERT_NEAR(tables.pieces(f)[r + 1](x), dirichletBSpline(depth, offset, x, 0), 1e-12);
            // The derivative piece gets a looser bound than the value piece.
            ASSERT_NEAR(tables.derivatives(f)[r + 1](x), dirichletBSpline(depth, offset, x, 1),
                        1e-10);
        }
    }
    // A negative depth yields an empty table rather than a failure.
    EXPECT_EQ(BSplineTables(-1).functionCount(), 0);
}

TEST(BSplineTables, ValueEdgeCases)
{
    for (int depth = 0; depth <= 6; ++depth) {
        const int res = 1 << depth;
        // The bools stand for k = 0 and 1. Every function vanishes at x = 0, and function 0 starts
        // with slope 2 res because the direct term and the sign-flipped mirror add up: res * (1 +
        // 1).
        EXPECT_EQ(bsplineValue(depth, 0, 0.0, false), 0.0);
        EXPECT_DOUBLE_EQ(bsplineValue(depth, 0, 0.0, true), 2.0 * res);
        // x = 1 falls in the last cell, where the last function vanishes with slope -2 res.
        EXPECT_NEAR(bsplineValue(depth, res - 1, 1.0, false), 0.0, 1e-12);
        EXPECT_NEAR(bsplineValue(depth, res - 1, 1.0, true), -2.0 * res, 1e-9 * res);
        // Points below 0 and offsets past the last function both give 0 instead of reading outside
        // the basis.
        EXPECT_EQ(bsplineValue(depth, 0, -1e-9, false), 0.0);
        EXPECT_EQ(bsplineValue(depth, res, 0.5, false), 0.0);
    }
}

TEST(CornerEvaluators, EqualDirectEvaluation)
{
    for (int depth = 0; depth <= 6; ++depth) {
        const int res = 1 << depth;
        CornerEvaluator corners;
        corners.set(depth);
        ChildCornerEvaluator childCorners;
        childCorners.set(depth);
        for (int o = 0; o < res; ++o)
            for (int kind = 0; kind < 2; ++kind) {
                // The corner evaluator must match the basis at the res + 1 lattice points K / res,
                // including both faces.
                for (int K = 0; K <= res; ++K)
                    ASSERT_NEAR(corners.value(o, K, kind),
                                bsplineValue(depth, o, double(K) / res, kind), 1e-12 * res)
                        << depth << " " << o << " " << K;
                // The child evaluator does the same on the twice-finer lattice K / (2 res).
                for (int K = 0; K <= 2 * res; ++K)
                    ASSERT_NEAR(childCorners.value(o, K, kind),
                                bsplineValue(depth, o, K / (2.0 * res), kind), 1e-12 * res)
                        << depth << " " << o << " " << K;
            }
    }
}

TEST(UpSampleTable, WeightsInsideAndAtTheFaces)
{
    struct Case {
        int depth, parent;
        std::array<int, 4> coefficients;
    };
    const Case cases[] = {
        {0, 0, {0, 2, 2, 0}},  // both outer children fold back with sign -1
        {3, 0, {0, 2, 3, 1}},
        {3, 4, {1, 3, 3, 1}},
        {3, 7, {1, 3, 2, 0}},
    };
    // The coefficients are in quarters for the children 2P-1 to 2P+2. At the faces, fewer children
    // carry weight.
    for (const Case& c : cases)
        EXPECT_EQ(upSampleCoefficients(c.depth, c.parent), c.coefficients)
            << c.depth << " " << c.parent;
    UpSampleTable table;
    table.set(3);
    // At depth 3, parent 0 has {0, 2, 3, 1}, so child 0 weighs 2/4 and child 1 weighs 3/4.
    EXPECT_EQ(table.weight(0, 0), 0.5);
    EXPECT_EQ(table.weight(0, 1), 0.75);
    // Parent 4 has {1, 3, 3, 1} on children 7 to 10, so child 11 lies outside and weighs 0.
    EXPECT_EQ(table.weight(4, 7), 0.25);
    EXPECT_EQ(table.weight(4, 8), 0.75);
    EXPECT_EQ(table.weight(4, 10), 0.25);
    EXPECT_EQ(table.weight(4, 11), 0.0);
    // Parent 8 does not exist at depth 3 (res 8), so every weight is 0.
    EXPECT_EQ(table.weight(8, 15), 0.0);
}

TEST(UpSampleTable, TwoScaleIdentityAtRandomPoints)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int p = 0; p <= 5; ++p) {
        UpSampleTable table;
        table.set(p);
        const int res = 1 << p;
        for (int P = 0; P < res; ++P)
            for (int n = 0; n < 40; ++n) {
                const double x = unit(rng);
                for (int kind = 0; kind < 2; ++kind) {
                    double fine = 0;
                    // The four children 2P-1 to 2P+2 are summed. At parent 0, child -1 carries
                    // weight 0, so it adds nothing.
                    for (int C = 2 * P - 1; C <= 2 * P + 2; ++C)
                        fine += table.weight(P, C) * bsplineValue(p + 1, C, x, kind);
                    // The weighted children at depth p + 1 must rebuild the parent function, for
                    // both the value and the slope.
                    ASSERT_NEAR(fine, bsplineValue(p, P, x, kind), 1e-12 * res)
                        << p << " " << P << " " << x;
                }
            }
    }
}

TEST(GridTransferWeights, RestrictionIsTheTransposeOfProlongation)
{
    for (int p = 0; p <= 4; ++p) {
        GridTransferWeights weights;
        weights.set(p);
        const int res = 1 << p;
        int interiorParents = 0;
        for (int px = 0; px < res; ++px)
            for (int py = 0; py < res; ++py)
                for (int pz = 0; pz < res; ++pz) {
                    const int parent[3] = {px, py, pz};
                    interiorParents += isInteriorOffsets(p, parent);
                    // The range -2..3 reaches one child past each side of the four-child stencil,
                    // so the zero weights outside it are checked as well.
                    for (int i = -2; i <= 3; ++i)
                        for (int j = -2; j <= 3; ++j)
                            for (int k = -2; k <= 3; ++k) {
                                const int child[3] = {2 * px + i, 2 * py + j, 2 * pz + k};
                                const auto& t = weights.table();
                                // The 3D weight is expected to equal, bit for bit, the product of
                                // the three 1D weights.
                                const double direct = t.weight(px, child[0]) *
                                                      t.weight(py, child[1]) *
                                                      t.weight(pz, child[2]);
                                ASSERT_EQ(weights.restrictionWeight(parent, child), direct);
                                ASSERT_EQ(weights.prolongationWeight(child, parent), direct);
                            }
                }
        // At depth 4, some parents lie away from every face, so the interior branch of the weight
        // code runs.
        if (p == 4) {
            EXPECT_GT(interiorParents, 0) << "the stencil path was exercised";
        }
    }
}
