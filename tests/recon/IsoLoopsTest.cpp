#include <gtest/gtest.h>

#include <map>

#include "recon/IsoLoops.h"

namespace PELK {
namespace {

struct LoopCase {
    const char* name;
    std::vector<IsoEdge> segments;
    std::map<int64_t, int64_t> pairs;
    bool closes;
    std::vector<int64_t> loop;  // when it closes
    int64_t stuck;              // when it does not
};

TEST(IsoLoops, CaseTable) {
    const LoopCase cases[] = {
        {"triangle", {{1, 2}, {2, 3}, {3, 1}}, {}, true, {1, 2, 3}, 0},
        // 4 has no segment of its own: the loop goes on from 5 on the other half of its edge.
        {"through a coarse edge's two vertices", {{1, 4}, {5, 6}, {6, 1}}, {{4, 5}, {5, 4}}, true, {1, 4, 5, 6}, 0},
        {"open chain", {{1, 2}, {2, 3}}, {}, false, {}, 3},
        // 5's partner has no segment either: back to 4 would never end.
        {"partner leads back", {{1, 4}}, {{4, 5}, {5, 4}}, false, {}, 5},
    };
    for (const LoopCase& c : cases) {
        std::vector<IsoEdge> segments = c.segments;
        std::vector<int64_t> loop;
        int64_t stuck = 0;
        const VertexPartner partner = [&](int64_t key) -> const int64_t* {
            const auto found = c.pairs.find(key);
            return found == c.pairs.end() ? nullptr : &found->second;
        };
        EXPECT_EQ(closeIsoLoop(segments, partner, loop, stuck), c.closes) << c.name;
        if (c.closes) {
            EXPECT_EQ(loop, c.loop) << c.name;
        } else {
            EXPECT_EQ(stuck, c.stuck) << c.name;
        }
    }
}

TEST(IsoLoops, TwoLoopsOfOneCellCloseOneAfterTheOther) {
    // A saddle face cut twice: two separate loops from one segment list.
    std::vector<IsoEdge> segments = {{1, 2}, {2, 1}, {7, 8}, {8, 9}, {9, 7}};
    const VertexPartner none = [](int64_t) -> const int64_t* { return nullptr; };
    std::vector<int64_t> loop;
    int64_t stuck = 0;
    ASSERT_TRUE(closeIsoLoop(segments, none, loop, stuck));
    EXPECT_EQ(loop, (std::vector<int64_t>{7, 8, 9}));
    ASSERT_TRUE(closeIsoLoop(segments, none, loop, stuck));
    EXPECT_EQ(loop.size(), 2u);
    EXPECT_TRUE(segments.empty());
}

}  // namespace
}  // namespace PELK
