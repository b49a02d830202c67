#pragma once
// Integer arithmetic on the one-dimensional basis functions: a function is named by its local
// depth d (resolution 2^d cells on the unit interval) and its offset o in [0, 2^d).
namespace PELK {

inline int bsplineResolution(int depth)
{
    return 1 << depth;
}

// Position of (depth, offset) in tables that list every function of depths 0..D in order.
inline int bsplineFunctionIndex(int depth, int offset)
{
    return (1 << depth) - 1 + offset;
}

inline void bsplineDepthAndOffset(int index, int& depth, int& offset)
{
    depth = 0;
    offset = index;
    while (offset >= (1 << depth)) {
        offset -= 1 << depth;
        ++depth;
    }
}

// Integral tables keep seven rows: offsets 0, 1, 2, one interior representative, and
// res-3, res-2, res-1. Far from both faces the functions are translates of each other.
inline int integratorRowOffset(int res, int row)
{
    return row <= 3 ? row : res + row - 7;
}
inline int integratorRow(int res, int offset)
{
    if (offset < 3) return offset;
    if (offset < res - 3) return 3;
    return offset - res + 7;
}

// Point-evaluation tables keep three rows: offset 0, an interior representative and res-1.
inline int evaluatorOffset(int depth, int row)
{
    return row == 0 ? 0 : row == 1 ? 1 : bsplineResolution(depth) - 1;
}
inline int evaluatorRow(int depth, int offset)
{
    if (offset == 0) return 0;
    return offset == bsplineResolution(depth) - 1 ? 2 : 1;
}

// Offsets whose 5x5x5 neighbourhood lies clear of the faces' mirrored copies, so that the
// precomputed stencils hold.
inline bool isInteriorOffsets(int depth, const int offsets[3])
{
    const int res = bsplineResolution(depth);
    for (int i = 0; i < 3; ++i)
        if (offsets[i] < 3 || offsets[i] > res - 4) return false;
    return true;
}

}  // namespace PELK
