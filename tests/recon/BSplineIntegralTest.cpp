/*
 * Checks the one-dimensional integrals of products of B-spline functions and their derivatives
 * against independent computations, then the three-dimensional entries and stencils built from
 * them. Each function is quadratic on cells of width 2^-depth over [0, 1] and vanishes on both
 * faces, as the element tests show. bsplineDot is compared with exact fractions, with Gauss
 * quadrature of the reference dirichletBSpline, and with symmetry and integration by parts; the
 * integrator tables must equal bsplineDot, the system and divergence entries must match products
 * of those integrals, and the stencils must equal the entries at interior nodes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "recon/BSplineDot.h"
#include "recon/BSplineElements.h"
#include "recon/BSplineIndex.h"
#include "recon/BSplineReference.h"
#include "recon/BSplineStencil.h"

using namespace PELK;
using recon_test::dirichletBSpline;

namespace {

// Integral over [0, 1] by three-point Gauss-Legendre per cell of the finer depth: exact for
// the piecewise polynomials of degree <= 4 met here.
double gaussDot(int d1, int d2, int depthA, int offsetA, int depthB, int offsetB)
{
    // Three nodes are exact up to degree 5, and a product of two pieces of degree at most 2 has
    // degree at most 4; cells of the finer depth keep each cell inside one piece of both
    // functions, since the coarser breakpoints are a subset of the finer ones.
    static const double kNode[3] = {-std::sqrt(0.6), 0, std::sqrt(0.6)};
    static const double kWeight[3] = {5.0 / 9, 8.0 / 9, 5.0 / 9};
    const int cells = 1 << std::max(depthA, depthB);
    double sum = 0;
    for (int c = 0; c < cells; ++c)
        for (int g = 0; g < 3; ++g) {
            // Maps the node from [-1, 1] into cell c; the weight is scaled by half the cell width,
            // 0.5 / cells, for the change of variable.
            const double x = (c + 0.5 + 0.5 * kNode[g]) / cells;
            sum += kWeight[g] * 0.5 / cells * dirichletBSpline(depthA, offsetA, x, d1) *
                   dirichletBSpline(depthB, offsetB, x, d2);
        }
    return sum;
}

double evaluateElements(const BSplineElements& e, double x)
{
    const int res = e.resolution();
    // x = 1 would give cell res, so it is clamped into the last cell with t = 1.
    const int cell = std::min(int(x * res), res - 1);
    const double t = x * res - cell;
    const auto& c = e.coefficients[cell];
    // The three quadratic pieces seen from one cell; with the root's coefficients -1, 1, -1 the
    // bracket is -t²/2 + (0.5 + t - t²) - (1 - t)²/2 = 2t - 2t², the depth-0 function.
    return (c[0] * t * t / 2 + c[1] * (0.5 + t - t * t) + c[2] * (1 - t) * (1 - t) / 2) /
           e.denominator;
}

}  // namespace

TEST(BSplineElements, BoundaryFunctionsFoldTheirMirrorImages)
{
    const BSplineElements root = buildElementCoefficients(1, 0);
    EXPECT_EQ(root.coefficients[0], (std::array<int, 3>{-1, 1, -1}));
    for (int depth = 0; depth <= 4; ++depth) {
        const int res = 1 << depth;
        for (int o = 0; o < res; ++o) {
            const BSplineElements e = buildElementCoefficients(res, o);
            // Every function, the boundary ones included, vanishes at both faces: exactly at x =
            // 0, within a tolerance at x = 1.
            EXPECT_EQ(evaluateElements(e, 0.0), 0.0) << depth << " " << o;
            EXPECT_NEAR(evaluateElements(e, 1.0), 0.0, 1e-15);
            // The element form, and its up-sampled forms, agree with the reference everywhere.
            BSplineElements up = e;
            // Level 0 checks e itself, levels 1 and 2 its up-sampled forms, all against the same
            // reference at depth, so up-sampling must leave the function unchanged.
            for (int level = 0; level < 3; ++level, up = up.upSample())
                for (double x = 0.013; x < 1; x += 0.0517)
                    ASSERT_NEAR(evaluateElements(up, x), dirichletBSpline(depth, o, x, 0), 1e-14)
                        << depth << " " << o << " level " << level;
        }
    }
}

TEST(BSplineDot, ClosedFormsInteriorAndBoundary)
{
    struct Case {
        int d1, d2, offsetA, offsetB;
        double value;  // times 2^(-(d1 + d2 - 1) depth)
        int minDepth;
    };
    // Offsets 3 to 6 are interior only from resolution 8, hence minDepth 3; offsets three apart
    // share no cell, so their integral is 0; offset 0 is the boundary function, with its own
    // values.
    const Case cases[] = {
        {0, 0, 3, 3, 11.0 / 20, 3}, {0, 0, 3, 4, 13.0 / 60, 3}, {0, 0, 3, 5, 1.0 / 120, 3},
        {1, 1, 3, 3, 1, 3},         {1, 1, 3, 4, -1.0 / 3, 3},  {1, 1, 3, 5, -1.0 / 6, 3},
        {0, 0, 0, 0, 1.0 / 3, 1},   {1, 1, 0, 0, 4.0 / 3, 1},   {0, 0, 3, 6, 0, 3},
    };
    for (int depth = 0; depth <= 6; ++depth)
        for (const Case& c : cases) {
            if (depth < c.minDepth) continue;
            // Each derivative multiplies by the resolution and the integral divides by it once: at
            // depth 3 the interior 11/20 becomes 11/20 × 2^-3 = 11/160.
            const double scale = std::ldexp(1.0, (c.d1 + c.d2 - 1) * depth);
            EXPECT_DOUBLE_EQ(bsplineDot(c.d1, c.d2, depth, c.offsetA, depth, c.offsetB),
                             c.value * scale)
                << depth << " " << c.d1 << c.d2 << " " << c.offsetA << "," << c.offsetB;
        }
    // Depth 0 has one function: 2x - 2x^2.
    EXPECT_DOUBLE_EQ((bsplineDot<0, 0>(0, 0, 0, 0)), 2.0 / 15);
    // The derivative 2 - 4x squared integrates to 4 - 8 + 16/3 = 4/3; likewise (2x - 2x²)² gives 4
    // × (1/3 - 1/2 + 1/5) = 2/15.
    EXPECT_DOUBLE_EQ((bsplineDot<1, 1>(0, 0, 0, 0)), 4.0 / 3);
    // The last offset mirrors the first.
    EXPECT_DOUBLE_EQ((bsplineDot<0, 0>(5, 31, 5, 31)), 1.0 / 3 / 32);
}

TEST(BSplineDot, MatchesGaussQuadratureAtDepthsZeroToSix)
{
    for (int depthA = 0; depthA <= 6; ++depthA)
        for (int depthB = std::max(0, depthA - 1); depthB <= std::min(6, depthA + 1); ++depthB) {
            const int resA = 1 << depthA, resB = 1 << depthB;
            // Every offset near both faces and a few interior ones.
            for (int oA = 0; oA < resA; ++oA) {
                // Offsets more than four from either face are kept only when divisible by 7.
                if (oA > 4 && oA < resA - 4 && oA % 7) continue;
                for (int oB = 0; oB < resB; ++oB) {
                    // Dividing by resA × resB, this skips pairs whose left ends lie more than 4 /
                    // min(resA, resB) apart.
                    if (std::abs(oB * resA - oA * resB) > 4 * std::max(resA, resB)) continue;
                    for (int d1 = 0; d1 < 3; ++d1)
                        for (int d2 = 0; d2 < 3; ++d2) {
                            const double exact = bsplineDot(d1, d2, depthA, oA, depthB, oB);
                            const double gauss = gaussDot(d1, d2, depthA, oA, depthB, oB);
                            // Derivatives grow by the finer resolution per order, so the tolerance
                            // scales with 2^((d1 + d2) × finer depth).
                            const double scale =
                                std::ldexp(1.0, (d1 + d2) * std::max(depthA, depthB));
                            ASSERT_NEAR(exact, gauss, 1e-12 * scale)
                                << depthA << ":" << oA << " " << depthB << ":" << oB << " " << d1
                                << d2;
                        }
                }
            }
        }
}

TEST(BSplineDot, SymmetryAndIntegrationByParts)
{
    // Every function vanishes on both faces, so moving a derivative across flips the sign.
    for (int depthA = 0; depthA <= 4; ++depthA)
        for (int depthB = depthA; depthB <= depthA + 1; ++depthB)
            for (int oA = 0; oA < (1 << depthA); ++oA)
                for (int oB = 0; oB < (1 << depthB); ++oB) {
                    auto dot = [&](int i, int j) {
                        return bsplineDot(i, j, depthA, oA, depthB, oB);
                    };
                    const double tol = 1e-12 * std::ldexp(1.0, 3 * depthB);
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j)
                            ASSERT_NEAR(dot(i, j), bsplineDot(j, i, depthB, oB, depthA, oA), tol);
                    ASSERT_NEAR(dot(1, 0), -dot(0, 1), tol);
                    // Since B vanishes on both faces, ∫A″B = -∫A′B′; the next check is the same
                    // with A and B swapped.
                    ASSERT_NEAR(dot(2, 0), -dot(1, 1), tol);
                    ASSERT_NEAR(dot(0, 2), -dot(1, 1), tol);
                }
}

// The tables must return bsplineDot exactly inside their band, |b - a| ≤ 2 at one depth and 2a - 3
// ≤ c ≤ 2a + 4 for a child at depth + 1, and 0 for offsets off the grid (a = -1 or res) or outside
// the band.
TEST(BSplineIntegrators, TablesEqualDirectIntegrals)
{
    for (int depth = 0; depth <= 6; ++depth) {
        SameDepthIntegrator same;
        same.set(depth);
        ChildIntegrator child;
        child.set(depth);
        const int res = 1 << depth;
        for (int a = -1; a <= res; ++a)
            for (int d1 = 0; d1 < 3; ++d1)
                for (int d2 = 0; d2 < 3; ++d2) {
                    for (int b = a - 3; b <= a + 3; ++b) {
                        const bool inside =
                            a >= 0 && a < res && b >= 0 && b < res && std::abs(b - a) <= 2;
                        ASSERT_EQ(same.dot(a, b, d1, d2),
                                  inside ? bsplineDot(d1, d2, depth, a, depth, b) : 0.0)
                            << depth << " " << a << " " << b;
                    }
                    for (int c = 2 * a - 4; c <= 2 * a + 5; ++c) {
                        const bool inside = a >= 0 && a < res && c >= 0 && c < 2 * res &&
                                            c >= 2 * a - 3 && c <= 2 * a + 4;
                        ASSERT_EQ(child.dot(a, c, d1, d2),
                                  inside ? bsplineDot(d1, d2, depth, a, depth + 1, c) : 0.0)
                            << depth << " " << a << " " << c;
                    }
                }
    }
}

// SystemFunctor weights the mass, gradient and bilaplacian integrals in that order, as the
// combination checked below shows; DivergenceFunctor weights ∫A ∂B and ∫∂A ΔB per axis.
TEST(BSplineEntries, OperatorIdentities)
{
    const int depth = 4, res = 16;
    SameDepthIntegrator integrator;
    integrator.set(depth);
    const SystemFunctor laplacian{0, 1, 0}, mixed{0.5, 1, 0.25};
    const DivergenceFunctor divergence{1, 0.5};
    // Interior A: the functions around it sum to 1 on its support, so its Laplacian row sums to 0.
    const int a[3] = {5, 8, 7};
    // The 5 × 5 × 5 neighbours of a = (5, 8, 7) at resolution 16 cover every function overlapping
    // it, so the sum is ∫∇A · ∇1 = 0.
    double rowSum = 0;
    for (int i = -2; i <= 2; ++i)
        for (int j = -2; j <= 2; ++j)
            for (int k = -2; k <= 2; ++k) {
                const int b[3] = {a[0] + i, a[1] + j, a[2] + k};
                rowSum += systemEntry(laplacian, integrator, a, b);
            }
    EXPECT_NEAR(rowSum, 0, 1e-12);
    // Symmetric system entries; antisymmetric divergence (integration by parts) near a face too.
    for (int i = 0; i < res; ++i)
        for (int j = std::max(0, i - 2); j <= std::min(res - 1, i + 2); ++j) {
            // Pairs near the y = 0 and z = res - 1 faces, so boundary functions enter.
            const int p[3] = {i, 1, res - 1}, q[3] = {j, 0, res - 2};
            EXPECT_DOUBLE_EQ(systemEntry(mixed, integrator, p, q),
                             systemEntry(mixed, integrator, q, p));
            const Point3D<double> pq = divergenceEntry(DivergenceFunctor{1, 0}, integrator, p, q);
            const Point3D<double> qp = divergenceEntry(DivergenceFunctor{1, 0}, integrator, q, p);
            // With the Laplacian term off each component is ∫A ∂B, which flips sign when A and B
            // swap.
            for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(pq[axis], -qp[axis], 1e-12);
        }
    // A direct combination of the one-dimensional integrals for one pair near a corner.
    const int p[3] = {0, 1, 15}, q[3] = {1, 2, 14};
    auto I = [&](int axis, int i, int j) {
        return bsplineDot(i, j, depth, p[axis], depth, q[axis]);
    };
    double bilaplacian = 0;
    // ∫ΔA ΔB as nine terms: for s ≠ t, the second derivative of A on s times that of B on t times
    // the plain integral on the third axis; for s = t, ∫A″B″ on that axis times the plain
    // integrals on the other two.
    for (int s = 0; s < 3; ++s)
        for (int t = 0; t < 3; ++t) {
            double term = I(s, 2, 0) * I(t, 0, 2);
            for (int u = 0; u < 3; ++u)
                if (u != s && u != t) term *= I(u, 0, 0);
            // For s = t the product built above is discarded.
            if (s == t) term = I(s, 2, 2) * I((s + 1) % 3, 0, 0) * I((s + 2) % 3, 0, 0);
            bilaplacian += term;
        }
    const double mass = I(0, 0, 0) * I(1, 0, 0) * I(2, 0, 0);
    const double gradient = I(0, 1, 1) * I(1, 0, 0) * I(2, 0, 0) +
                            I(0, 0, 0) * I(1, 1, 1) * I(2, 0, 0) +
                            I(0, 0, 0) * I(1, 0, 0) * I(2, 1, 1);
    EXPECT_NEAR(systemEntry(mixed, integrator, p, q), 0.5 * mass + gradient + 0.25 * bilaplacian,
                1e-9);
    const Point3D<double> div = divergenceEntry(divergence, integrator, p, q);
    // x: integral of A dB/dx + 0.5 * integral of dA/dx (Laplacian B), with Laplacian B split by
    // axis.
    const double dAx_lapB = I(0, 1, 2) * I(1, 0, 0) * I(2, 0, 0) +
                            I(0, 1, 0) * I(1, 0, 2) * I(2, 0, 0) +
                            I(0, 1, 0) * I(1, 0, 0) * I(2, 0, 2);
    EXPECT_NEAR(div[0], I(0, 0, 1) * I(1, 0, 0) * I(2, 0, 0) + 0.5 * dAx_lapB, 1e-9);
}

TEST(BSplineStencil, StencilsEqualEntriesAtEveryInteriorNode)
{
    const SystemFunctor system{0.25, 1, 0.5};
    const DivergenceFunctor divergence{1, 0.5};
    int childChecks = 0;
    for (int depth = 3; depth <= 6; ++depth) {
        const int res = 1 << depth;
        SameDepthIntegrator same;
        same.set(depth);
        BSplineStencil<double> stencil;
        setSystemStencil(system, same, stencil);
        ChildIntegrator child;
        child.set(depth - 1);
        // One child stencil per position of the fine node inside its parent, indexed by the parity
        // bits of x, y and z.
        BSplineStencil<double> childSystem[8];
        BSplineStencil<Point3D<double>> coarseField[8], fineField[8];
        setChildSystemStencils(system, child, childSystem);
        setChildDivergenceStencils(divergence, child, ChildDivergenceForm::CoarseField,
                                   coarseField);
        setChildDivergenceStencils(divergence, child, ChildDivergenceForm::FineField, fineField);
        // Same-depth stencils hold at interior nodes; child stencils where the parent is interior.
        for (int x = 3; x <= res - 4; x += 2)
            for (int y = 3; y <= res - 4; y += 3)
                for (int z : {3, res / 2, res - 4}) {
                    const int node[3] = {x, y, z};
                    const int own[3] = {x / 2, y / 2, z / 2};
                    // Child stencils are compared only when isInteriorOffsets holds for the parent
                    // offsets own = node / 2.
                    const bool childInterior = isInteriorOffsets(depth - 1, own);
                    // For node (3, 6, 5): 1 << 2 | 0 << 1 | 1 = 5.
                    const int position = (x & 1) << 2 | (y & 1) << 1 | (z & 1);
                    for (int i = 0; i < 5; ++i)
                        for (int j = 0; j < 5; ++j)
                            for (int k = 0; k < 5; ++k) {
                                const int n[3] = {x - 2 + i, y - 2 + j, z - 2 + k};
                                ASSERT_DOUBLE_EQ(stencil.values[i][j][k],
                                                 systemEntry(system, same, n, node));
                                if (!childInterior) continue;
                                ++childChecks;
                                const int parent[3] = {own[0] - 2 + i, own[1] - 2 + j,
                                                       own[2] - 2 + k};
                                ASSERT_DOUBLE_EQ(childSystem[position].values[i][j][k],
                                                 childSystemEntry(system, child, parent, node));
                                const Point3D<double> c =
                                    childDivergenceEntry(divergence, child, parent, node,
                                                         ChildDivergenceForm::CoarseField);
                                const Point3D<double> f =
                                    childDivergenceEntry(divergence, child, parent, node,
                                                         ChildDivergenceForm::FineField);
                                for (int a = 0; a < 3; ++a) {
                                    ASSERT_DOUBLE_EQ(coarseField[position].values[i][j][k][a],
                                                     c[a]);
                                    ASSERT_DOUBLE_EQ(fineField[position].values[i][j][k][a], f[a]);
                                }
                            }
                }
    }
    // Fails if the interior test rejected every node and left the child stencils unchecked.
    EXPECT_GT(childChecks, 0);
}

TEST(BSplineEntries, ChildDivergenceFormsSwapTheFunctions)
{
    // With the Laplacian term only, the two forms are integrals of A dB/dk with the roles of the
    // parent and the child swapped; their sum is the integral of d(AB)/dk = 0.
    ChildIntegrator child;
    // Parents at depth 3 (offsets 0 to 7), children at depth 4 (0 to 15); p runs over the parents
    // within two of c / 2.
    child.set(3);
    const DivergenceFunctor f{1, 0};
    for (int c = 0; c < 16; ++c)
        for (int p = std::max(0, c / 2 - 2); p <= std::min(7, c / 2 + 2); ++p) {
            const int parent[3] = {p, 3, 0}, fine[3] = {c, 6, 1};
            const Point3D<double> a =
                childDivergenceEntry(f, child, parent, fine, ChildDivergenceForm::CoarseField);
            const Point3D<double> b =
                childDivergenceEntry(f, child, parent, fine, ChildDivergenceForm::FineField);
            // The x component of the coarse form with f = {1, 0} is ∫parent ∂child/∂x times the
            // plain integrals on y and z.
            const double direct = bsplineDot(0, 1, 3, p, 4, c) * bsplineDot(0, 0, 3, 3, 4, 6) *
                                  bsplineDot(0, 0, 3, 0, 4, 1);
            EXPECT_NEAR(a[0], direct, 1e-12);
            // The sum is ∫∂(AB)/∂x, which vanishes because both functions are zero on the faces.
            for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(a[axis] + b[axis], 0, 1e-12);
        }
}
