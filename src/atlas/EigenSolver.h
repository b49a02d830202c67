#pragma once
// Eigen-decomposition of a symmetric 3 x 3 matrix.
#include <cstdint>

namespace atlas {
namespace internal {

// `matrix` holds (xx, xy, xz, yy, yz, zz). Eigenvalues come out in decreasing order,
// eigenvector i (unit length) in vectors[3i .. 3i + 2]. When the QL iteration does not
// converge, every value and vector is zero and the result is false.
bool eigenSolveSymmetric3(const double matrix[6], double values[3], double vectors[9]);

}  // namespace internal
}  // namespace atlas
