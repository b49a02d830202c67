#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "ReportedLines.h"
#include "SolveFixtures.h"
#include "recon/GaussSeidel.h"
#include "recon/SolutionEvaluator.h"
#include "recon/SystemRows.h"

namespace {

using namespace PELK;
using namespace vantrel_test;

const SystemFunctor kLaplacian{0.0, 1.0, 0.0};

// The slice pipeline relaxes every slice exactly iters times, first right after its build, and
// never reuses a slot (slice mod min(res, 2 iters - 1)) while its slice still has relaxations to go.
TEST(MultigridSolver, SweepRelaxesEverySliceItersTimes)
{
    for (auto [res, iters] : {std::pair{1, 8}, std::pair{4, 8}, std::pair{15, 8}, std::pair{64, 8},
                              std::pair{32, 3}, std::pair{16, 1}, std::pair{8, 0}}) {
        const int slots = std::max(1, std::min(res, 2 * iters - 1));
        std::vector<int> relaxed(size_t(res), 0), builtAt(size_t(res), -1);
        std::vector<int> slotOwner(size_t(slots), -1);
        int step = 0;
        sweepSlices(
            res, iters, 1,
            [&](int s) {
                EXPECT_EQ(builtAt[s], -1) << "built twice";
                const int owner = slotOwner[s % slots];
                if (owner >= 0) {
                    EXPECT_EQ(relaxed[owner], iters) << "slot reused too early";
                }
                slotOwner[s % slots] = s;
                builtAt[s] = step++;
            },
            [&](int s, int) {
                EXPECT_GE(builtAt[s], 0) << "relaxed before built";
                EXPECT_EQ(slotOwner[s % slots], s);
                if (relaxed[s] == 0) {
                    EXPECT_EQ(builtAt[s], step - 1) << "first relaxation not right after build";
                }
                ++relaxed[s];
            });
        for (int s = 0; s < res; ++s) {
            EXPECT_EQ(relaxed[s], iters) << res << " " << iters << " slice " << s;
            EXPECT_GE(builtAt[s], 0);
        }
    }
}

// One sweep on a tiny system, colour by colour from the last; a zero diagonal keeps its value.
TEST(MultigridSolver, RelaxationSkipsZeroDiagonals)
{
    SparseRowMatrix m;
    m.resize(3);
    const MatrixEntry rows[3][2] = {{{0, 4}, {1, 1}}, {{1, 4}, {0, 1}}, {{2, 0}, {0, 1}}};
    for (int r = 0; r < 3; ++r) {
        m.resizeRow(r, 2);
        for (int e = 0; e < 2; ++e) m.row(r)[e] = rows[r][e];
    }
    std::vector<int> lists[kColorCount];
    lists[0] = {0, 2};
    lists[1] = {1};
    const float b[3] = {5, 9, 7};
    float x[3] = {0, 0, 3};
    EXPECT_EQ(relaxSliceGaussSeidel(lists, m, b, x, false, 2), 3);
    EXPECT_FLOAT_EQ(x[1], 9.0f / 4);                  // colour 1 first
    EXPECT_FLOAT_EQ(x[0], (5.0f - 9.0f / 4) / 4);     // then colour 0 with the new x[1]
    EXPECT_EQ(x[2], 3.0f);
}

// A colour large enough to be relaxed in parallel gives what one thread gives: its rows read only
// rows of the other colour.
TEST(MultigridSolver, RelaxationOfALargeColorIsThreadIndependent)
{
    const int n = 40000;
    SparseRowMatrix m;
    m.resize(n);
    std::vector<int> lists[kColorCount];
    for (int r = 0; r < n; ++r) {
        const bool even = r % 2 == 0;
        lists[even ? 0 : 1].push_back(r);
        const int size = r > 0 && r < n - 1 ? 3 : 2;
        m.resizeRow(r, size);
        MatrixEntry* row = m.row(r);
        row[0] = {r, 4.0f + r % 5};
        int e = 1;
        if (r > 0) row[e++] = {r - 1, -1.0f};
        if (r < n - 1) row[e++] = {r + 1, -1.0f};
    }
    std::vector<float> b(static_cast<size_t>(n)), one(static_cast<size_t>(n), 0.5f), many(one);
    for (int r = 0; r < n; ++r) b[r] = float(r % 7) - 3.0f;
    for (int sweep = 0; sweep < 3; ++sweep) {
        EXPECT_EQ(relaxSliceGaussSeidel(lists, m, b.data(), one.data(), sweep % 2 == 0, 1), n);
        EXPECT_EQ(relaxSliceGaussSeidel(lists, m, b.data(), many.data(), sweep % 2 == 0, 8), n);
    }
    EXPECT_EQ(one, many);
}

// Samples of a sphere, solved as the driver does.
SolvedTree& solvedSphere()
{
    static SolvedTree solved(sphereCloud(20000, 31, {0.5f, 0.5f, 0.5f}, 0.3f), 6, 3);
    return solved;
}

// Rows of one colour never refer to each other, so a colour relaxes in parallel safely.
TEST(MultigridSolver, ColorClassesDoNotCouple)
{
    SolvedTree& s = solvedSphere();
    Octree& tree = s.tree();
    const BSplineTables tables(tree.maxDepth);
    const int d = tree.maxDepth;
    SameDepthIntegrator integrator;
    integrator.set(d);
    ChildIntegrator childIntegrator;
    childIntegrator.set(d - 1);
    NodeVector constraints = zeroNodeData(tree), accumulated = zeroNodeData(tree);
    for (int slice : {0, 1, 17, (1 << d) - 1}) {
        SparseRowMatrix matrix;
        getSliceMatrix(tree, kLaplacian, nullptr, matrix, constraints, integrator, childIntegrator, tables, d,
                       accumulated, slice);
        const NodeRange range = sliceNodes(tree, d, slice);
        std::vector<int> lists[kColorCount];
        setMultiColorIndices(tree, range.begin, range.end, lists);
        size_t listed = 0;
        for (const std::vector<int>& list : lists) {
            listed += list.size();
            const std::set<int> members(list.begin(), list.end());
            for (int row : list)
                for (int e = 1; e < matrix.rowSize(row); ++e)
                    EXPECT_EQ(members.count(matrix.row(row)[e].index), 0u) << "slice " << slice << " row " << row;
        }
        size_t system = 0;
        for (int i = range.begin; i < range.end; ++i) system += tree.isSystemNode(sortedNodes(tree)[i]);
        EXPECT_EQ(listed, system);
    }
}

// With the driver's settings every depth ends with a smaller residual than it started with (the
// correction starts at zero, so the start residual is the depth's right-hand side).
TEST(MultigridSolver, ResidualFallsAtEveryDepth)
{
    SolvedTree& s = solvedSphere();
    ASSERT_TRUE(s.solved);
    Octree& tree = s.tree();
    const BSplineTables tables(tree.maxDepth);
    for (int d = 0; d <= tree.maxDepth; ++d) {
        NodeVector scratch = zeroNodeData(tree), accumulated = zeroNodeData(tree);
        const SparseRowMatrix matrix = depthMatrix(tree, s.info.get(), tables, d, scratch, accumulated);
        const NodeRange range = depthNodes(tree, d);
        std::vector<float> product(size_t(range.size()));
        matrix.multiply(s.solution.data() + range.begin, product.data(), 1);
        double before = 0, after = 0;
        for (int r = 0; r < range.size(); ++r) {
            const double b = s.constraints[range.begin + r];
            before += b * b;
            after += (b - product[r]) * (b - product[r]);
        }
        EXPECT_LT(after, 0.5 * before) << "depth " << d;
    }
}

// The solution behaves as an indicator of the sphere's inside: the samples sit at about the
// screening target 0.5, the centre above the iso value, the cube's corners below it.
TEST(MultigridSolver, SphereSolutionIsAnIndicator)
{
    SolvedTree& s = solvedSphere();
    ASSERT_TRUE(s.solved);
    SolutionEvaluator evaluator(s.tree(), s.solution);
    double weightSum = 0, valueSum = 0, plainSum = 0;
    int count = 0;
    for (const PointSample& sample : s.sampled.samples) {
        const float w = sample.sample.weight;
        if (w <= 0) continue;
        const Point3D<float> p = sample.sample.data.p * (1.0f / w);
        const float v = evaluator.value(p, 0, sample.node);
        weightSum += w;
        valueSum += double(v) * w;
        plainSum += v;
        ++count;
    }
    const float iso = float(valueSum / weightSum);
    EXPECT_NEAR(plainSum / count, 0.5, 0.05);
    EXPECT_GT(evaluator.value(Point3D<float>(0.5f, 0.5f, 0.5f), 0), iso);
    for (float x : {0.05f, 0.95f})
        for (float y : {0.05f, 0.95f})
            EXPECT_LT(evaluator.value(Point3D<float>(x, y, 0.05f), 0), iso) << x << " " << y;
}

// One thread and eight give the same solution up to the order of the atomic accumulation of the
// finer normals and of conjugate gradients' reductions.
TEST(MultigridSolver, ThreadCountDoesNotChangeTheSolution)
{
    const auto cloud = sphereCloud(8000, 41, {0.45f, 0.5f, 0.55f}, 0.28f);
    SolvedTree one(cloud, 5, 1), eight(cloud, 5, 8);
    ASSERT_TRUE(one.solved && eight.solved);
    ASSERT_EQ(one.solution.size(), eight.solution.size());
    const double scale = maxAbs(one.solution);
    double worst = 0;
    for (size_t i = 0; i < one.solution.size(); ++i)
        worst = std::max(worst, double(std::fabs(one.solution[i] - eight.solution[i])));
    EXPECT_LE(worst, 1e-6 * scale);
}

// A non-finite right-hand side stops the solve with an error instead of spreading into the
// extraction.
TEST(MultigridSolver, NonFiniteValuesStopTheSolve)
{
    PreparedTree prepared(sphereCloud(3000, 7), 5, 2);
    const auto info = prepared.interpolationInfo();
    for (int poisonedDepth : {0, 3}) {
        NodeVector constraints = prepared.constraints(*info, 5);
        const NodeRange range = depthNodes(prepared.tree(), poisonedDepth);
        for (int i = range.begin; i < range.end; ++i)
            if (prepared.tree().isSystemNode(sortedNodes(prepared.tree())[i])) {
                constraints[i] = std::numeric_limits<float>::quiet_NaN();
                break;
            }
        NodeVector solution;
        EXPECT_FALSE(solveMultigrid(prepared.tree(), kLaplacian, info.get(), constraints, 5, SolverInfo(), solution));
        const std::string err = "\n" + vantrel_test::takeReported(prepared.tree().errors());
        EXPECT_NE(err.find("\n[ERROR] "), std::string::npos) << err;
        EXPECT_TRUE(solution.empty());
    }
}

}  // namespace
