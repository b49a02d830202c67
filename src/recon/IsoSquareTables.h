#pragma once
#include <cstdint>

namespace PELK {

// Marching squares on one cell face. Square corner (x, y) has index x | y << 1; square edges are
// numbered 0 bottom (y = 0), 1 right (x = 1), 2 top (y = 1), 3 left (x = 0).

// Bit of each square corner in a square index: (0,0) 0, (1,0) 1, (1,1) 2, (0,1) 3.
constexpr int squareCornerBit[4] = {0, 1, 3, 2};

// Directed segments per square index as (from edge, to edge), corners below the iso value on the
// right. The saddles 5 and 10 always cut off corners (1,0) and (0,1).
struct SquareSegments {
    int count;
    int8_t edges[2][2];
};
constexpr SquareSegments squareEdgeSegments[16] = {
    {0, {{0, 0}, {0, 0}}}, {1, {{3, 0}, {0, 0}}}, {1, {{0, 1}, {0, 0}}}, {1, {{3, 1}, {0, 0}}},
    {1, {{1, 2}, {0, 0}}}, {2, {{3, 2}, {1, 0}}}, {1, {{0, 2}, {0, 0}}}, {1, {{3, 2}, {0, 0}}},
    {1, {{2, 3}, {0, 0}}}, {1, {{2, 0}, {0, 0}}}, {2, {{2, 3}, {0, 1}}}, {1, {{2, 1}, {0, 0}}},
    {1, {{1, 3}, {0, 0}}}, {1, {{1, 0}, {0, 0}}}, {1, {{0, 3}, {0, 0}}}, {0, {{0, 0}, {0, 0}}},
};

// Orientation (0 along x, 1 along y) and position of each square edge.
constexpr int squareEdgeOrientation[4] = {0, 1, 0, 1};
constexpr int squareEdgePosition[4] = {0, 1, 1, 0};

// The square index of four corner values (by square corner index) against the iso value; a value
// equal to the iso value counts as above.
inline int squareIndex(const float values[4], float isoValue) {
    int index = 0;
    for (int c = 0; c < 4; c++)
        if (values[c] < isoValue) index |= 1 << squareCornerBit[c];
    return index;
}

// Whether the iso line crosses square edge e of a square index.
inline bool squareEdgeCrosses(int index, int e) {
    const int o = squareEdgeOrientation[e], p = squareEdgePosition[e];
    const int c0 = o == 0 ? (0 | p << 1) : (p | 0 << 1);
    const int c1 = o == 0 ? (1 | p << 1) : (p | 1 << 1);
    return ((index >> squareCornerBit[c0]) & 1) != ((index >> squareCornerBit[c1]) & 1);
}

// Bit of each cube corner (x | y << 1 | z << 2) in a cube index (back square | front square << 4).
constexpr int cubeCornerBit[8] = {0, 1, 3, 2, 4, 5, 7, 6};

// The square index of a cell's side face read as a square (u, w), w along z, from the cube index:
// the face perpendicular to y at y = side has u = x, the one perpendicular to x at x = side u = y.
inline int sideFaceSquareIndex(int cubeIndex, bool perpendicularToY, int side) {
    int index = 0;
    for (int w = 0; w < 2; w++)
        for (int u = 0; u < 2; u++) {
            const int corner = perpendicularToY ? (u | side << 1 | w << 2) : (side | u << 1 | w << 2);
            if ((cubeIndex >> cubeCornerBit[corner]) & 1) index |= 1 << squareCornerBit[u | w << 1];
        }
    return index;
}

}  // namespace PELK
