#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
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

// The sweep cases: one slice, fewer slices than slots, exactly the slots, many, few iterations,
// one, none.
const std::pair<int, int> kSweepCases[] = {{1, 8}, {4, 8}, {15, 8}, {64, 8}, {32, 3}, {16, 1}, {8, 0}};

// A slice of k rows per sweep case: the build splits into chunks.
int sweepRows(int s) { return 37 * (s % 5) + (s % 3 == 0 ? 1000 : 0); }

// On one thread the slice pipeline relaxes every slice exactly iters times, first right after its
// build, and never reuses a slot (slice mod min(res, 2 iters - 1)) while its slice still has
// relaxations to go.
TEST(MultigridSolver, SweepRelaxesEverySliceItersTimes)
{
    for (auto [res, iters] : kSweepCases) {
        const int slots = sweepSlots(res, iters);
        EXPECT_EQ(slots, std::max(1, std::min(res, 2 * iters - 1)));
        std::vector<int> relaxed(size_t(res), 0), builtAt(size_t(res), -1);
        std::vector<int> slotOwner(size_t(slots), -1);
        int step = 0;
        SliceSweepWork work;
        work.rows = sweepRows;
        work.prepare = [&](int s) {
            EXPECT_EQ(builtAt[s], -1) << "built twice";
            const int owner = slotOwner[s % slots];
            if (owner >= 0) {
                EXPECT_EQ(relaxed[owner], iters) << "slot reused too early";
            }
            slotOwner[s % slots] = s;
        };
        work.buildRows = [&](int s, int chunk, int first, int last, int thread) {
            EXPECT_EQ(chunk, 0);
            EXPECT_EQ(first, 0);
            EXPECT_EQ(last, sweepRows(s));
            EXPECT_EQ(thread, 0);
        };
        work.finish = [&](int s) { builtAt[s] = step++; };
        work.relax = [&](int s) {
            EXPECT_GE(builtAt[s], 0) << "relaxed before built";
            EXPECT_EQ(slotOwner[s % slots], s);
            if (relaxed[s] == 0) {
                EXPECT_EQ(builtAt[s], step - 1) << "first relaxation not right after build";
            }
            ++relaxed[s];
        };
        sweepSlices(res, iters, 1, work);
        for (int s = 0; s < res; ++s) {
            EXPECT_EQ(relaxed[s], iters) << res << " " << iters << " slice " << s;
            EXPECT_GE(builtAt[s], 0);
        }
    }
}

// On eight threads every relaxation sees the slices within two of its own relaxed as often as on
// one thread, after its slice's build; every build covers its rows once, with its slot free.
TEST(MultigridSolver, SweepOnThreadsKeepsTheOneThreadOrder)
{
    for (auto [res, iters] : kSweepCases) {
        const int slots = sweepSlots(res, iters);
        // What each relaxation sees: the relaxation counts of slices s - 2 .. s + 2.
        auto run = [&, res = res, iters = iters](int threads) {
            std::vector<std::atomic<int>> relaxed(static_cast<size_t>(res)), rowsBuilt(static_cast<size_t>(res)),
                slotOwner(static_cast<size_t>(slots)), chunksSeen(static_cast<size_t>(res));
            for (auto& owner : slotOwner) owner = -1;
            std::vector<std::vector<std::array<int, 5>>> seen(static_cast<size_t>(res));
            std::atomic<int> faults{0};
            SliceSweepWork work;
            work.rows = sweepRows;
            work.prepare = [&](int s) {
                const int owner = slotOwner[size_t(s % slots)];
                if (owner >= 0 && relaxed[size_t(owner)] != iters) ++faults;
                slotOwner[size_t(s % slots)] = s;
            };
            work.buildRows = [&](int s, int chunk, int first, int last, int thread) {
                if (slotOwner[size_t(s % slots)] != s || thread < 0 || thread >= threads) ++faults;
                // Chunks of a slice have distinct numbers below the thread count (their parts).
                if (chunk < 0 || chunk >= threads || (chunksSeen[size_t(s)].fetch_or(1 << chunk) >> chunk & 1)) ++faults;
                rowsBuilt[size_t(s)] += last - first;
            };
            work.finish = [&](int s) {
                if (rowsBuilt[size_t(s)] != sweepRows(s)) ++faults;
            };
            work.relax = [&](int s) {
                if (rowsBuilt[size_t(s)] != sweepRows(s) || slotOwner[size_t(s % slots)] != s) ++faults;
                std::array<int, 5> counts;
                for (int k = 0; k < 5; ++k) {
                    const int n = s - 2 + k;
                    counts[size_t(k)] = n >= 0 && n < res ? relaxed[size_t(n)].load() : 0;
                }
                seen[size_t(s)].push_back(counts);
                ++relaxed[size_t(s)];
            };
            sweepSlices(res, iters, threads, work);
            EXPECT_EQ(faults, 0) << res << " " << iters << " on " << threads;
            return seen;
        };
        EXPECT_EQ(run(8), run(1)) << res << " " << iters;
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

// Rows relaxed several at a time give the bits of one row after another: rows of every length
// (none, the diagonal only, up to a full stencil and beyond), zero diagonals, and colours whose
// row counts leave every remainder of a group.
TEST(MultigridSolver, RelaxationEqualsRowByRowOrder)
{
    const int n = 300;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    SparseRowMatrix m;
    m.resize(n);
    std::vector<int> lists[kColorCount];
    // Row r has colour r % 3; a colour holds every row of its class below a per-colour bound.
    const int bound[3] = {n, n - 4, n - 8};
    for (int r = 0; r < n; ++r) {
        const int c = r % 3;
        if (r < bound[c]) lists[c].push_back(r);
        const int size = r % 17 == 0 ? 0 : r % 13 == 0 ? 1 : 1 + int(rng() % 140);
        m.resizeRow(r, size);
        if (size == 0) continue;
        MatrixEntry* row = m.row(r);
        row[0] = {r, r % 11 == 0 ? 0.0f : 4.0f + value(rng)};
        for (int e = 1; e < size; ++e) {
            int j = int(rng() % n);
            if (j % 3 == c) j = (j + 1) % n;  // never a row of the same colour
            row[e] = {j, value(rng)};
        }
    }
    auto reference = [&](const float* b, float* x, bool ascending) {
        for (int step = 0; step < kColorCount; ++step)
            for (int j : lists[ascending ? step : kColorCount - 1 - step]) {
                const int size = m.rowSize(j);
                if (size == 0 || m.row(j)[0].value == 0) continue;
                float sum = 0;
                for (int e = 1; e < size; ++e) sum += m.row(j)[e].value * x[m.row(j)[e].index];
                x[j] = (b[j] - sum) / m.row(j)[0].value;
            }
    };
    std::vector<float> b(static_cast<size_t>(n)), x(static_cast<size_t>(n)), expected;
    for (int r = 0; r < n; ++r) {
        b[r] = value(rng);
        x[r] = value(rng);
    }
    expected = x;
    for (int sweep = 0; sweep < 4; ++sweep) {
        relaxSliceGaussSeidel(lists, m, b.data(), x.data(), sweep % 2 == 0, 1);
        reference(b.data(), expected.data(), sweep % 2 == 0);
    }
    ASSERT_EQ(std::memcmp(x.data(), expected.data(), x.size() * sizeof(float)), 0);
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

// FNV-1a of the values' bits.
uint64_t bitsHash(const NodeVector& v)
{
    uint64_t h = 1469598103934665603ull;
    for (float f : v) {
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        for (int k = 0; k < 4; ++k) h = (h ^ ((bits >> (8 * k)) & 0xff)) * 1099511628211ull;
    }
    return h;
}

// The solution and the updated constraints keep every bit on any thread count, and the bits
// the solver has always given (depth 7: slices of the finer depths reuse their slots).
TEST(MultigridSolver, SolutionKeepsItsBitsOnAnyThreadCount)
{
    const auto cloud = sphereCloud(20000, 43, {0.48f, 0.5f, 0.53f}, 0.3f);
    for (int threads : {1, 3, 8}) {
        SolvedTree solved(cloud, 7, threads);
        ASSERT_TRUE(solved.solved);
        EXPECT_EQ(solved.solution.size(), 214080u) << threads;
        EXPECT_EQ(bitsHash(solved.solution), 12578475246469795809ull) << threads;
        EXPECT_EQ(bitsHash(solved.constraints), 10065745289532840288ull) << threads;
    }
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
