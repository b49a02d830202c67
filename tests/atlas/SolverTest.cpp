// The symmetric 3 x 3 eigen-solver and the sparse matrix with its conjugate gradient,
// against matrices whose answers are known.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AtlasTestSupport.h"
#include "atlas/EigenSolver.h"
#include "atlas/SparseMatrix.h"

using namespace atlas::internal;
using atlas_test::AtlasTest;

namespace {

using SolverTest = AtlasTest;

// R diag(l) R^T as (xx, xy, xz, yy, yz, zz), R's columns given.
void compose(const double r[3][3], const double l[3], double m[6])
{
    // Each call sums r[i][k]·l[k]·r[j][k] over k, giving entry (i, j) of R diag(l) R^T; only the
    // upper triangle is kept because the result is symmetric. For example, the identity with l =
    // {1, 3, 2} gives m = {1, 0, 0, 3, 0, 2}.
    auto entry = [&](int i, int j) {
        double sum = 0.0;
        for (int k = 0; k < 3; k++)
            sum += r[i][k] * l[k] * r[j][k];
        return sum;
    };
    m[0] = entry(0, 0);
    m[1] = entry(0, 1);
    m[2] = entry(0, 2);
    m[3] = entry(1, 1);
    m[4] = entry(1, 2);
    m[5] = entry(2, 2);
}

TEST_F(SolverTest, EigenSolverFindsKnownEigenpairs)
{
    // Rotation about (1, 2, 2) / 3 by 0.7 rad (Rodrigues).
    double rotation[3][3];
    {
        // k has length 1 because (1 + 4 + 4) / 9 = 1, and K is its cross-product matrix. cI + sK +
        // (1 − c)kk^T is therefore orthogonal, so its columns are the eigenvectors of the composed
        // matrix.
        const double k[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3}, c = std::cos(0.7), s = std::sin(0.7);
        const double K[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                rotation[i][j] = (i == j ? c : 0.0) + s * K[i][j] + (1 - c) * k[i] * k[j];
    }
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // This permutation is orthogonal too, so its columns are valid eigenvectors.
    const double swapXZ[3][3] = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    struct Case {
        const char* name;
        const double (*r)[3];
        double l[3];
    };
    // The cases cover unsorted values, a repeated value, a zero value, a negative value and a
    // spread of 1e9 between the largest and smallest values.
    const Case cases[] = {
        {"diagonal, unsorted", identity, {1.0, 3.0, 2.0}},
        {"axes permuted", swapXZ, {0.5, 4.0, -2.0}},
        {"rotated, distinct", rotation, {5.0, 3.0, 1.0}},
        {"rotated, two equal", rotation, {2.0, 2.0, 7.0}},
        {"rotated, flat (one zero)", rotation, {9.0, 0.0, 4.0}},
        {"rotated, widely spread", rotation, {1e6, 1.0, 1e-3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double m[6], values[3], vectors[9];
        compose(c.r, c.l, m);
        // The solver must return the values in descending order, with vector i in
        // vectors[3i..3i+2]; the expected values are sorted descending so they can be compared
        // index by index.
        ASSERT_TRUE(eigenSolveSymmetric3(m, values, vectors));
        std::vector<double> expected(c.l, c.l + 3);
        std::sort(expected.rbegin(), expected.rend());
        const double full[3][3] = {{m[0], m[1], m[2]}, {m[1], m[3], m[4]}, {m[2], m[4], m[5]}};
        // The tolerances scale with the largest eigenvalue's magnitude. In the widely spread case
        // 1e-9 × 1e6 allows an absolute error of 1e-3.
        const double scale = std::fabs(expected[0]);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(values[i], expected[i], 1e-9 * scale);
            const double* v = vectors + 3 * i;
            EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0, 1e-12);
            for (int row = 0; row < 3; row++) {
                // This is row `row` of M·v, which must equal λ·v for v to be an eigenvector.
                const double mv = full[row][0] * v[0] + full[row][1] * v[1] + full[row][2] * v[2];
                EXPECT_NEAR(mv, values[i] * v[row], 1e-9 * scale);
            }
            // Every vector must be orthogonal to the earlier ones. This still holds for two equal
            // values, where any orthonormal basis of the shared eigenspace is accepted.
            for (int j = 0; j < i; j++) {
                const double* w = vectors + 3 * j;
                EXPECT_NEAR(v[0] * w[0] + v[1] * w[1] + v[2] * w[2], 0.0, 1e-9);
            }
        }
        // Distinct eigenvalues: the vector is the matching column of R, up to sign.
        if (expected[0] != expected[1] && expected[1] != expected[2]) {
            // Only distinct values make each eigenvector unique up to sign.
            for (int i = 0; i < 3; i++) {
                int column = 0;
                // The values are distinct, so exactly one column of R carries expected[i].
                while (c.l[column] != expected[i])
                    column++;
                // Both vectors have unit length, so |d| = 1 means they are parallel.
                const double d = vectors[3 * i] * c.r[0][column] + vectors[3 * i + 1] * c.r[1][column] +
                                 vectors[3 * i + 2] * c.r[2][column];
                EXPECT_NEAR(std::fabs(d), 1.0, 1e-9);
            }
        }
    }
}

TEST_F(SolverTest, SparseMatrixKeepsNoZerosAndMultipliesLikeDenseMatrices)
{
    // The matrix has 3 columns and 2 rows; setCoefficient and getCoefficient take the column
    // first, then the row.
    SparseMatrix a(3, 2);
    // Setting a zero must store nothing.
    a.setCoefficient(0, 0, 0.0f);
    EXPECT_TRUE(a.row(0).isEmpty());
    a.setCoefficient(0, 0, 2.0f);
    a.setCoefficient(0, 0, 1.0f);  // overwrites
    a.setCoefficient(2, 0, -3.0f);
    a.setCoefficient(1, 1, 4.0f);
    a.setCoefficient(2, 1, 0.5f);
    // Row 0 holds (0, 0) and (2, 0): the repeated writes to (0, 0) leave a single entry.
    EXPECT_EQ(a.row(0).size(), 2u);
    EXPECT_EQ(a.getCoefficient(0, 0), 1.0f);
    EXPECT_EQ(a.getCoefficient(1, 0), 0.0f);
    EXPECT_FALSE(a.isSquare());
    // a = [1 0 -3; 0 4 0.5]
    SparseMatrix at(2, 3);
    transpose(a, at);
    EXPECT_EQ(at.getCoefficient(0, 2), -3.0f);
    EXPECT_EQ(at.getCoefficient(1, 2), 0.5f);
    SparseMatrix ata(3, 3);
    // at·a forms a^T a. For example, entry (2, 2) = (−3)² + 0.5² = 9.25, entry (1, 2) = 4 × 0.5 =
    // 2, and entry (0, 1) = 1·0 + 0·4 = 0.
    multiply(at, a, ata);
    const float expected[3][3] = {{1, 0, -3}, {0, 16, 2}, {-3, 2, 9.25f}};
    for (uint32_t y = 0; y < 3; y++)
        for (uint32_t x = 0; x < 3; x++)
            EXPECT_EQ(ata.getCoefficient(x, y), expected[y][x]) << x << "," << y;
    EXPECT_EQ(ata.row(0).size(), 2u);  // the zero product is not stored
    const double x[3] = {1.0, 2.0, 3.0};
    double y[2];
    // y = a·x, so y[0] = 1·1 + 0·2 − 3·3 = −8 and y[1] = 4·2 + 0.5·3 = 9.5.
    a.multiply(x, y);
    EXPECT_DOUBLE_EQ(y[0], -8.0);
    EXPECT_DOUBLE_EQ(y[1], 9.5);
}

TEST_F(SolverTest, ConjugateGradientSolvesSymmetricPositiveDefiniteSystems)
{
    const uint32_t n = 200;
    struct Case {
        const char* name;
        float diagonalGrowth;  // diagonal i is 2 + growth x i
    };
    for (const Case& c : {Case{"discrete Laplacian plus identity", 0.0f}, Case{"badly scaled diagonal", 50.0f}}) {
        SCOPED_TRACE(c.name);
        SparseMatrix m(n, n);
        for (uint32_t i = 0; i < n; i++) {
            // The code sets the diagonal to 3 + growth·i. Against at most two −1 neighbours, each
            // row stays strictly diagonally dominant, so the symmetric matrix is positive
            // definite.
            m.setCoefficient(i, i, 3.0f + c.diagonalGrowth * i);
            if (i > 0)
                m.setCoefficient(i - 1, i, -1.0f);
            if (i + 1 < n)
                m.setCoefficient(i + 1, i, -1.0f);
        }
        // b is built from a known solution, so the result can be checked exactly; x starts at
        // zero.
        std::vector<double> truth(n), b(n), x(n, 0.0);
        for (uint32_t i = 0; i < n; i++)
            truth[i] = std::sin(0.1 * i) + 0.01 * i;
        m.multiply(truth.data(), b.data());
        // The tolerance is relative to the starting residual, which the large rows dominate.
        EXPECT_TRUE(solveConjugateGradient(m, b.data(), x.data(), 1e-10));
        for (uint32_t i = 0; i < n; i++)
            EXPECT_NEAR(x[i], truth[i], 1e-6);
        // Starting at the answer: converged at once, nothing moves.
        std::vector<double> start = truth;
        EXPECT_TRUE(solveConjugateGradient(m, b.data(), start.data(), 1e-6));
        // The starting residual already meets the tolerance, so x must come back bit-for-bit
        // unchanged.
        EXPECT_EQ(start, truth);
    }
}

}  // namespace
