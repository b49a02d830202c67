#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "ReportedLines.h"
#include "SolveFixtures.h"
#include "recon/CoefficientUpSampling.h"
#include "recon/ColorEvaluation.h"
#include "recon/DepthEvaluator.h"
#include "recon/SampleDepth.h"
#include "recon/SolutionEvaluator.h"

namespace {

using namespace PELK;
using namespace vantrel_test;

constexpr int kDepth = 4;

// A tree complete to depth 4 (the full depth reaches every node), shared by the tests here.
PreparedTree& completeTree()
{
    static PreparedTree prepared(sphereCloud(3000, 11), kDepth, 3);
    return prepared;
}

NodeVector randomCoefficients(const Octree& tree, int maxDepth, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    NodeVector v(size_t(tree.sortedNodes.size()), 0.0f);
    for (const OctNode* n : sortedNodes(tree))
        if (tree.isSystemNode(n) && tree.localDepth(n) <= maxDepth) v[n->nodeData.nodeIndex] = u(rng);
    return v;
}

// Sum of coefficient x basis function (or its derivative) over the system nodes of local
// depths [minDepth, maxDepth].
double directSum(const Octree& tree, const NodeVector& v, const Point3D<double>& p, int minDepth, int maxDepth,
                 int derivativeAxis = -1)
{
    double sum = 0;
    for (const OctNode* n : sortedNodes(tree)) {
        const int d = tree.localDepth(n);
        if (d < minDepth || d > maxDepth || !tree.isSystemNode(n) || v[n->nodeData.nodeIndex] == 0) continue;
        sum += v[n->nodeData.nodeIndex] * basisValue(tree, n, p, derivativeAxis);
    }
    return sum;
}

std::vector<Point3D<double>> randomPoints(int count, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Point3D<double>> points;
    for (int i = 0; i < count; ++i) points.emplace_back(u(rng), u(rng), u(rng));
    return points;
}

// Prolonging depth d - 1 into depth d keeps the function: the finer coefficients describe the
// coarser function exactly, and the coarser entries stay as they were.
TEST(SolutionEvaluation, UpSamplingKeepsTheCoarseFunction)
{
    Octree& tree = completeTree().tree();
    for (int d = 0; d <= kDepth; ++d) {
        NodeVector coarse(size_t(tree.sortedNodes.size()), 0.0f);
        const NodeVector random = randomCoefficients(tree, d - 1, 5 + d);
        const NodeRange parents = depthNodes(tree, std::max(0, d - 1));
        for (int i = parents.begin; i < parents.end && d > 0; ++i) coarse[i] = random[i];
        NodeVector fine = coarse;
        upSampleCoefficients(tree, d, fine);
        if (d == 0) {
            EXPECT_EQ(fine, coarse);
            continue;
        }
        for (int i = 0; i < int(fine.size()); ++i)
            if (tree.localDepth(sortedNodes(tree)[i]) != d) {
                ASSERT_EQ(fine[i], coarse[i]) << i;
            }
        for (const Point3D<double>& p : randomPoints(40, d)) {
            const double expected = directSum(tree, coarse, p, d - 1, d - 1);
            EXPECT_NEAR(directSum(tree, fine, p, d, d), expected, 1e-5 * (1 + std::fabs(expected))) << d;
        }
    }
}

TEST(SolutionEvaluation, CoarseCoefficientsOfDepthOneAreTheDepthZeroSolution)
{
    PreparedTree prepared(sphereCloud(200, 2), 1, 2);
    Octree& tree = prepared.tree();
    ASSERT_EQ(tree.maxDepth, 1);
    const NodeVector solution = randomCoefficients(tree, 1, 9);
    const NodeVector coarse = coarseCoefficients(tree, solution);
    ASSERT_EQ(int(coarse.size()), depthNodes(tree, 0).end);
    for (int i = 0; i < int(coarse.size()); ++i)
        EXPECT_EQ(coarse[i], tree.localDepth(sortedNodes(tree)[i]) == 0 ? solution[i] : 0.0f);
}

// Values and gradients at leaf corners, interior stencils and face tables alike, equal the sum
// of every basis function of the leaf's depth and above.
TEST(SolutionEvaluation, CornerValuesEqualDirectSummation)
{
    Octree& tree = completeTree().tree();
    const NodeVector solution = randomCoefficients(tree, kDepth, 21);
    const NodeVector coarse = coarseCoefficients(tree, solution);
    DepthEvaluator evaluator;
    evaluator.set(kDepth);
    NeighborCache cache;
    cache.setDepth(tree.depthOffset + kDepth);

    int interiorLeaves = 0, faceLeaves = 0;
    const NodeRange leaves = depthNodes(tree, kDepth);
    for (int i = leaves.begin; i < leaves.end; i += 29) {
        OctNode* leaf = sortedNodes(tree)[i];
        if (!tree.isInCube(leaf)) continue;
        cache.getNeighbors(leaf);
        const bool interior = isInteriorSupported(tree, leaf->parent);
        ++(interior ? interiorLeaves : faceLeaves);
        int d, off[3];
        tree.localDepthAndOffset(leaf, d, off);
        for (int c = 0; c < 8; ++c) {
            const Point3D<double> corner((off[0] + (c & 1)) / 16.0, (off[1] + (c >> 1 & 1)) / 16.0,
                                         (off[2] + (c >> 2 & 1)) / 16.0);
            float value;
            Point3D<float> gradient;
            cornerValueAndGradient(tree, cache, leaf, c, solution, coarse, evaluator, interior, value, gradient);
            const double expected = directSum(tree, solution, corner, 0, kDepth);
            EXPECT_NEAR(value, expected, 1e-4 * (1 + std::fabs(expected))) << i << " corner " << c;
            for (int a = 0; a < 3; ++a) {
                const double g = directSum(tree, solution, corner, 0, kDepth, a);
                EXPECT_NEAR(gradient[a], g, 1e-4 * (16 + std::fabs(g))) << i << " corner " << c << " axis " << a;
            }
        }
    }
    EXPECT_GT(interiorLeaves, 0);
    EXPECT_GT(faceLeaves, 0);
}

TEST(SolutionEvaluation, PointValuesEqualDirectSummation)
{
    Octree& tree = completeTree().tree();
    const NodeVector solution = randomCoefficients(tree, kDepth, 33);
    SolutionEvaluator evaluator(tree, solution);
    for (const Point3D<double>& p : randomPoints(60, 4)) {
        const Point3D<float> pf{float(p[0]), float(p[1]), float(p[2])};
        const Point3D<double> pd{pf[0], pf[1], pf[2]};
        const double expected = directSum(tree, solution, pd, 0, kDepth);
        EXPECT_NEAR(evaluator.value(pf, 0), expected, 1e-4 * (1 + std::fabs(expected)));
    }
    // On the cube's faces the point moves just inside.
    const float onFace = evaluator.value(Point3D<float>(0.0f, 0.3f, 1.0f), 0);
    EXPECT_EQ(onFace, evaluator.value(Point3D<float>(1e-6f, 0.3f, 0.999999f), 0));
    EXPECT_EQ(evaluator.value(Point3D<float>(1.5f, 0.3f, 0.3f), 0), 0.0f);
}

// A node with visible children still gets a value, from its own depth and above, with a warning.
TEST(SolutionEvaluation, ValueAtANodeWithChildrenWarns)
{
    Octree& tree = completeTree().tree();
    const NodeVector solution = randomCoefficients(tree, kDepth, 34);
    const NodeVector coarse = coarseCoefficients(tree, solution);
    DepthEvaluator evaluator;
    evaluator.set(tree.maxDepth);
    NeighborCache cache;
    cache.setDepth(tree.depthOffset + tree.maxDepth);
    const Point3D<float> p(0.3f, 0.6f, 0.45f);
    OctNode* node = leafAt(tree, p)->parent->parent;
    cache.getNeighbors(node);
    tree.errors().clear();
    const float value = getValue(tree, cache, node, p, solution, coarse, evaluator);
    EXPECT_EQ(vantrel_test::takeReported(tree.errors()), "[WARNING] getValue assumes leaf node\n");
    const double expected = directSum(tree, solution, Point3D<double>(p[0], p[1], p[2]), 0, kDepth - 2);
    EXPECT_NEAR(value, expected, 1e-4 * (1 + std::fabs(expected)));
}

TEST(SolutionEvaluation, LeafAtDescendsByStrictComparison)
{
    Octree& tree = completeTree().tree();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Point3D<float>& outside :
         {Point3D<float>(-0.01f, 0.5f, 0.5f), Point3D<float>(0.5f, 1.01f, 0.5f), Point3D<float>(0.5f, 0.5f, nan)})
        EXPECT_EQ(leafAt(tree, outside), nullptr);
    struct Case {
        Point3D<float> p;
        int offset;  // expected on every axis at depth 4
    };
    for (const Case& c : {Case{{0.5f, 0.5f, 0.5f}, 7}, Case{{1.0f, 1.0f, 1.0f}, 15}, Case{{0.0f, 0.0f, 0.0f}, 0}}) {
        const OctNode* leaf = leafAt(tree, c.p);
        ASSERT_NE(leaf, nullptr);
        int d, off[3];
        tree.localDepthAndOffset(leaf, d, off);
        EXPECT_EQ(d, kDepth);
        for (int a = 0; a < 3; ++a) EXPECT_EQ(off[a], c.offset);
    }
}

// Uniform density of one sample per cell at the splat depth gives exactly that depth; four per
// cell one depth more.
TEST(SolutionEvaluation, SampleDepthFollowsTheDensity)
{
    Octree& tree = completeTree().tree();
    for (auto [perCell, expected] : {std::pair{1.0f, 2.0f}, std::pair{4.0f, 3.0f}}) {
        DensityEstimate density;
        density.splatDepth = 2;
        const NodeRange range = depthNodes(tree, 2);
        for (int i = range.begin; i < range.end; ++i) density.entry(sortedNodes(tree)[i]) = perCell;
        NeighborCache cache;
        cache.setDepth(tree.depthOffset + kDepth);
        const Point3D<float> centre(0.625f, 0.375f, 0.625f);  // centre of the depth-2 cell (2, 1, 2)
        OctNode* leaf = leafAt(tree, centre);
        EXPECT_FLOAT_EQ(sampleDepthAndWeight(tree, density, leaf, centre, cache), expected);
    }
}

TEST(SolutionEvaluation, ColorTablesAreHats)
{
    const ColorBSplineTables tables(3);
    EXPECT_EQ(tables.functionCount(), (2 << 3) + 3);
    for (int d = 0; d <= 3; ++d)
        for (int o = 0; o <= (1 << d); ++o) {
            const ColorBSplineTables::Function& f = tables.functions[colorFunctionIndex(d, o)];
            for (double x : {0.0, 0.1, 0.37, 0.5, 0.8, 1.0}) {
                const double hat = std::max(0.0, 1 - std::fabs((1 << d) * x - o));
                const double cell = (1 << d) * x;
                if (cell >= o - 1 && cell <= o && o > 0) {
                    EXPECT_NEAR(f.pieces[0](x), hat, 1e-12);
                }
                if (cell >= o && cell <= o + 1 && o < (1 << d)) {
                    EXPECT_NEAR(f.pieces[1](x), hat, 1e-12);
                }
            }
            // Half hats at the faces.
            EXPECT_EQ(o == 0, f.pieces[0].c1 == 0.0);
            EXPECT_EQ(o == (1 << d), f.pieces[1].c1 == 0.0);
        }
}

// The hats of one depth sum to one, so a constant colour field reads back as that colour with
// one unit of weight per depth; no entries read back as zero.
TEST(SolutionEvaluation, ColorOfAConstantFieldIsThatColor)
{
    PreparedTree prepared(sphereCloud(500, 12), 3, 2);
    Octree& tree = prepared.tree();
    const ColorBSplineTables tables(tree.maxDepth);
    ColorField constant, empty;
    for (OctNode* n : sortedNodes(tree))
        if (isColorNode(tree, n)) constant.entry(n) = ProjectiveData<Point3D<float>, float>({10, 20, 30}, 1);
    NeighborCache cache;
    cache.setDepth2(tree.depthOffset + tree.maxDepth);
    for (const Point3D<double>& pd : randomPoints(20, 8)) {
        const Point3D<float> p{float(pd[0]), float(pd[1]), float(pd[2])};
        OctNode* leaf = leafAt(tree, p);
        cache.getNeighbors2(leaf);
        ProjectiveData<Point3D<float>, float> color;
        ASSERT_TRUE(evaluateColor(tree, tables, constant, p, leaf, cache, color));
        EXPECT_NEAR(color.weight, tree.maxDepth + 1, 1e-5);
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(color.data[a] / color.weight, 10.0f * (a + 1), 1e-4);
        ASSERT_TRUE(evaluateColor(tree, tables, empty, p, leaf, cache, color));
        EXPECT_EQ(color.weight, 0.0f);
        EXPECT_EQ(color.data[0], 0.0f);
    }
    // A cache deeper than its leaf has no centre at the deeper levels.
    OctNode* shallow = leafAt(tree, Point3D<float>(0.4f, 0.4f, 0.4f))->parent;
    cache.getNeighbors2(shallow);
    ProjectiveData<Point3D<float>, float> color;
    tree.errors().clear();
    EXPECT_FALSE(evaluateColor(tree, tables, constant, Point3D<float>(0.4f, 0.4f, 0.4f), shallow, cache, color));
    EXPECT_EQ(vantrel_test::takeReported(tree.errors()), "[ERROR] Point is not centered on a node\n");
}

}  // namespace

// Colour splatting runs after sorting and may create nodes beside the extraction's leaves: they
// carry no coefficient, so a corner's value and gradient stay what the sorted tree gives, whatever
// lies past the sorted entries of the vectors.
TEST(SolutionEvaluation, CornersIgnoreNodesMadeAfterSorting)
{
    PreparedTree prepared(sphereCloud(3000, 5), 5, 1, 2);
    Octree& tree = prepared.tree();
    NodeVector solution = randomCoefficients(tree, 5, 9);
    NodeVector coarse = coarseCoefficients(tree, solution);

    // Leaves with a missing same-depth neighbour whose parent is a leaf: making that parent's
    // children gives the leaf a new neighbour.
    struct Case {
        OctNode* leaf;
        OctNode* parentOfMissing;
    };
    std::vector<Case> cases;
    NeighborCache cache;
    cache.setDepth(tree.depthOffset + 5);
    for (int d = 3; d <= 5 && cases.size() < 6; ++d) {
        const NodeRange range = depthNodes(tree, d);
        for (int i = range.begin; i < range.end && cases.size() < 6; ++i) {
            OctNode* leaf = sortedNodes(tree)[i];
            if (!tree.isSystemNode(leaf) || leaf->children) continue;
            const Neighbors3& same = cache.getNeighbors(leaf);
            const Neighbors3& above = cache.getNeighbors(leaf->parent);
            for (int k = 0; k < 27; ++k) {
                OctNode* p = above.neighbors[k / 9][k / 3 % 3][k % 3];
                if (p && !p->children && tree.isSystemNode(p) && p != leaf->parent) {
                    bool missing = false;
                    for (int j = 0; j < 27; ++j) missing = missing || !same.neighbors[j / 9][j / 3 % 3][j % 3];
                    if (missing) {
                        cases.push_back({leaf, p});
                        break;
                    }
                }
            }
        }
    }
    ASSERT_FALSE(cases.empty());

    auto corners = [&](OctNode* leaf) {
        DepthEvaluator evaluator;
        evaluator.set(tree.localDepth(leaf));
        NeighborCache fresh;
        fresh.setDepth(tree.depthOffset + 5);
        std::vector<float> out;
        for (int c = 0; c < 8; ++c) {
            float value;
            Point3D<float> gradient;
            cornerValueAndGradient(tree, fresh, leaf, c, solution, coarse, evaluator,
                                   isInteriorSupported(tree, leaf->parent), value, gradient);
            out.insert(out.end(), {value, gradient[0], gradient[1], gradient[2]});
        }
        return out;
    };
    std::vector<std::vector<float>> before;
    for (const Case& c : cases) before.push_back(corners(c.leaf));
    for (const Case& c : cases) {
        if (!c.parentOfMissing->children) ASSERT_TRUE(OctNode::initChildren(c.parentOfMissing, tree.nodeCounter));
    }
    // What a stage would read for the new nodes' numbers if it took them.
    solution.resize(size_t(tree.nodeCounter.next), std::numeric_limits<float>::quiet_NaN());
    coarse.resize(size_t(tree.nodeCounter.next), std::numeric_limits<float>::quiet_NaN());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(corners(cases[i].leaf), before[i]) << "case " << i;
}
