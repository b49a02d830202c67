/*
 * Tests solveConjugateGradients on a grid Laplacian plus identity, on diagonal matrices whose
 * search directions meet zero or negative curvature, and on degenerate inputs. It also tests
 * SparseRowMatrix rows that are filled in separate parts. The solver's result is the number of
 * iterations done, and it updates x in place from its initial contents.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "recon/ConjugateGradients.h"
#include "recon/SparseRowMatrix.h"
#include "recon/GridLaplacian.h"

using namespace PELK;
using recon_test::laplacianPlusIdentity;

namespace {

// Builds a matrix with one entry per row, on the diagonal.
SparseRowMatrix diagonal(const std::vector<float>& d)
{
    SparseRowMatrix m;
    m.resize(int(d.size()));
    for (int i = 0; i < int(d.size()); ++i) {
        m.resizeRow(i, 1);
        m.row(i)[0] = {i, d[i]};
    }
    return m;
}

// Returns ||b - Ax|| / ||b|| accumulated in double. A zero b divides by zero.
double relativeResidual(const SparseRowMatrix& m, const std::vector<float>& b,
                        const std::vector<float>& x)
{
    std::vector<float> ax(b.size());
    m.multiply(x.data(), ax.data(), 1);
    double r = 0, nb = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        r += double(b[i] - ax[i]) * (b[i] - ax[i]);
        nb += double(b[i]) * b[i];
    }
    return std::sqrt(r / nb);
}

}  // namespace

TEST(ConjugateGradients, SolvesTheGridLaplacianPlusIdentity)
{
    // 10^3 nodes on the calling thread; 24^3 is large enough for the parallel loops.
    for (int n : {10, 24}) {
        const SparseRowMatrix m = laplacianPlusIdentity(n);
        const size_t size = size_t(n) * n * n;
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> u(-1, 1);
        std::vector<float> b(size);
        for (float& v : b) v = u(rng);
        std::vector<float> x(size, 0.0f), x3(size, 0.0f);
        // The solve starts from x = 0 and is capped at 200 iterations.
        const int iterations = solveConjugateGradients(m, b.data(), 200, x.data(), 1e-5f, false, 1);
        EXPECT_GT(iterations, 0);
        EXPECT_LT(iterations, 200);
        EXPECT_LE(relativeResidual(m, b, x), 1e-4) << n;
        // The scalar products are summed in a fixed order: any thread count gives the same bytes.
        EXPECT_EQ(solveConjugateGradients(m, b.data(), 200, x3.data(), 1e-5f, true, 3), iterations);
        EXPECT_EQ(x, x3) << n;
    }
}

TEST(ConjugateGradients, StopsOnNonPositiveCurvature)
{
    struct Case {
        const char* name;
        std::vector<float> diagonal, b;
        int iterations;
    };
    // For {1, 0}: p = (1, 1) and pAp = 1, so the step is 2 and the residual becomes (-1, 1). Then
    // p = (0, 2), where pAp = 0, so the solver stops after 1 iteration. For {1, -1}, the first p =
    // (0, 1) gives pAp = -1, so it stops at once.
    const Case cases[] = {
        {"zero matrix", {0, 0}, {1, 1}, 0},
        {"singular: the second step meets the null space", {1, 0}, {1, 1}, 1},
        {"indefinite", {1, -1}, {0, 1}, 0},
    };
    for (const Case& c : cases) {
        const SparseRowMatrix m = diagonal(c.diagonal);
        std::vector<float> x(c.b.size(), 0.0f);
        EXPECT_EQ(solveConjugateGradients(m, c.b.data(), 10, x.data(), 0, false, 2), c.iterations)
            << c.name;
        // Stopping must happen before any division by the zero or negative curvature, so x stays
        // finite.
        for (float v : x) EXPECT_TRUE(std::isfinite(v)) << c.name;
    }
}

TEST(ConjugateGradients, EdgeCases)
{
    const SparseRowMatrix m = laplacianPlusIdentity(3);
    std::vector<float> zero(27, 0.0f), x(27, 0.0f);
    // A zero right-hand side needs no iteration.
    EXPECT_EQ(solveConjugateGradients(m, zero.data(), 10, x.data(), 0, false, 2), 0);
    std::vector<float> b(27, 1.0f);
    x.assign(27, 0.5f);
    // With a cap of 0, nothing is done and x keeps its initial 0.5.
    EXPECT_EQ(solveConjugateGradients(m, b.data(), 0, x.data(), 0, false, 2), 0);
    EXPECT_EQ(x, std::vector<float>(27, 0.5f));
    // An empty row multiplies to 0 and leaves its residual at b.
    SparseRowMatrix withEmpty = diagonal({2, 4});
    // Row 1 is shrunk to no entries, so its product must overwrite the 9 with 0.
    withEmpty.resizeRow(1, 0);
    withEmpty.resizeRow(5, 3);  // outside: ignored
    const float ones[2] = {1, 1};
    float y[2] = {9, 9};
    withEmpty.multiply(ones, y, 2);
    EXPECT_EQ(y[0], 2);
    EXPECT_EQ(y[1], 0);
}

// Rows stored in parts: empty rows in between, rows of two parts, and a second fill of the same
// matrix; the product sees every row.
TEST(SparseRowMatrix, RowsInPartsMultiplyAndRefill)
{
    SparseRowMatrix m;
    for (int fill = 0; fill < 2; ++fill) {
        m.resize(4);
        m.reserveParts(2);
        const std::vector<MatrixEntry> first = {{0, 2.0f}, {3, 1.0f}, {1, 5.0f}};
        const int firstSizes[2] = {2, 0};
        // Part 0 covers rows 0 and 1 with sizes {2, 0}. Row 0 gets (0, 2) and (3, 1), and the
        // third entry lies beyond the sizes. So y[0] = 2 * 1 + 1 * 1000 = 1002.
        m.part(0).assign(first.begin(), first.end());
        m.attachPart(0, 0, 2, firstSizes);
        const std::vector<MatrixEntry> second = {{2, 4.0f}};
        const int secondSizes[2] = {0, 1};
        m.part(1).assign(second.begin(), second.end());
        // Part 1 covers rows 2 and 3 with sizes {0, 1}, so row 3 gets (2, 4) and y[3] = 4 * 100 =
        // 400.
        m.attachPart(1, 2, 4, secondSizes);

        EXPECT_EQ(m.rowSize(0), 2);
        EXPECT_EQ(m.rowSize(1), 0);
        EXPECT_EQ(m.rowSize(2), 0);
        EXPECT_EQ(m.rowSize(3), 1);
        const float x[4] = {1, 10, 100, 1000};
        float y[4] = {-1, -1, -1, -1};
        m.multiply(x, y, 2);
        EXPECT_EQ(y[0], 1002.0f);
        EXPECT_EQ(y[1], 0.0f);
        EXPECT_EQ(y[2], 0.0f);
        EXPECT_EQ(y[3], 400.0f);
    }
}
