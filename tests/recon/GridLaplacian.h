#pragma once
// The system the solver tests and benchmark run on.
#include <algorithm>
#include <vector>

#include "recon/SparseRowMatrix.h"

namespace recon_test {

using PELK::MatrixEntry;
using PELK::SparseRowMatrix;

// 7-point Laplacian on an n^3 grid with zero boundary, plus the identity; diagonal first.
inline SparseRowMatrix laplacianPlusIdentity(int n)
{
    SparseRowMatrix m;
    m.resize(n * n * n);
    auto id = [n](int x, int y, int z) { return (x * n + y) * n + z; };
    for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
            for (int z = 0; z < n; ++z) {
                std::vector<MatrixEntry> row = {{id(x, y, z), 7.0f}};
                const int step[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                        {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
                for (const auto& s : step) {
                    const int a = x + s[0], b = y + s[1], c = z + s[2];
                    if (a >= 0 && a < n && b >= 0 && b < n && c >= 0 && c < n)
                        row.push_back({id(a, b, c), -1.0f});
                }
                const int r = id(x, y, z);
                m.resizeRow(r, int(row.size()));
                std::copy(row.begin(), row.end(), m.row(r));
            }
    return m;
}

}  // namespace recon_test
