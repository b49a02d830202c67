#include <gtest/gtest.h>

#include "recon/IsoSquareTables.h"

namespace PELK {
namespace {

// Square corner (x, y) of each corner index, and the midpoint of each square edge.
const float cornerXY[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
const float edgeMid[4][2] = {{0.5f, 0}, {1, 0.5f}, {0.5f, 1}, {0, 0.5f}};

bool below(int index, int corner) { return (index >> squareCornerBit[corner]) & 1; }

TEST(IsoSquareTables, SegmentsCrossTheRightEdgesWithBelowCornersOnTheirRight) {
    for (int index = 0; index < 16; index++) {
        SCOPED_TRACE(index);
        const SquareSegments& s = squareEdgeSegments[index];
        int used = 0;
        for (int k = 0; k < s.count; k++) {
            const int from = s.edges[k][0], to = s.edges[k][1];
            used |= 1 << from | 1 << to;
            EXPECT_TRUE(squareEdgeCrosses(index, from));
            EXPECT_TRUE(squareEdgeCrosses(index, to));
            // Every below corner of the two edges lies right of the segment, every other one left.
            const float dx = edgeMid[to][0] - edgeMid[from][0], dy = edgeMid[to][1] - edgeMid[from][1];
            for (int e : {from, to})
                for (int c = 0; c < 4; c++) {
                    const bool onEdge = squareEdgeOrientation[e] == 0
                                            ? cornerXY[c][1] == float(squareEdgePosition[e])
                                            : cornerXY[c][0] == float(squareEdgePosition[e]);
                    if (!onEdge) continue;
                    const float side = dx * (cornerXY[c][1] - edgeMid[from][1]) - dy * (cornerXY[c][0] - edgeMid[from][0]);
                    EXPECT_EQ(side < 0, below(index, c)) << "segment " << k << " corner " << c;
                }
        }
        int crossing = 0;
        for (int e = 0; e < 4; e++) crossing |= squareEdgeCrosses(index, e) << e;
        EXPECT_EQ(used, crossing);
    }
}

TEST(IsoSquareTables, SaddlesCutOffCornersOneZeroAndZeroOne) {
    // Corner (1,0) touches edges 0 and 1, corner (0,1) edges 2 and 3.
    for (int index : {5, 10}) {
        const SquareSegments& s = squareEdgeSegments[index];
        ASSERT_EQ(s.count, 2);
        for (int k = 0; k < 2; k++) {
            const int pair = 1 << s.edges[k][0] | 1 << s.edges[k][1];
            EXPECT_TRUE(pair == 0x3 || pair == 0xC) << index << " " << k;
        }
    }
    const float saddle[4] = {0.f, 1.f, 1.f, 0.f};  // (0,0) and (1,1) below 0.5
    EXPECT_EQ(squareIndex(saddle, 0.5f), 5);
}

TEST(IsoSquareTables, IsoValueCountsAsAboveAndSideFacesReadTheCubeIndex) {
    const float values[4] = {0.5f, 0.25f, 0.5f, 0.75f};
    EXPECT_EQ(squareIndex(values, 0.5f), 1 << squareCornerBit[1]);
    // Only cube corner (1,1,1) below: it is corner (1,1) of the faces x = 1 and y = 1, no corner of
    // the faces x = 0 and y = 0.
    const int cube = 1 << cubeCornerBit[7];
    EXPECT_EQ(sideFaceSquareIndex(cube, true, 1), 1 << squareCornerBit[3]);
    EXPECT_EQ(sideFaceSquareIndex(cube, false, 1), 1 << squareCornerBit[3]);
    EXPECT_EQ(sideFaceSquareIndex(cube, true, 0), 0);
    EXPECT_EQ(sideFaceSquareIndex(cube, false, 0), 0);
    // Cube corner (0,1,0) is (u, w) = (0, 0) on the face y = 1 and (1, 0) on the face x = 0.
    const int corner2 = 1 << cubeCornerBit[2];
    EXPECT_EQ(sideFaceSquareIndex(corner2, true, 1), 1 << squareCornerBit[0]);
    EXPECT_EQ(sideFaceSquareIndex(corner2, false, 0), 1 << squareCornerBit[1]);
}

}  // namespace
}  // namespace PELK
