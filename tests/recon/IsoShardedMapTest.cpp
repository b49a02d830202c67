#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recon/IsoShardedMap.h"
#include "recon/ParallelFor.h"

namespace {

using PELK::IsoShardedMap;

// Keys as the extraction packs them: 21 bits per axis.
int64_t packedKey(int i) { return int64_t(i % 97) | int64_t(i / 97 % 89) << 21 | int64_t(i / (97 * 89)) << 42; }

// Every shard count, filled by four threads at once, appending to shared keys too: nothing lost,
// every key found, absent keys not; a reset to another count empties the map.
TEST(IsoShardedMap, ParallelFillsKeepEveryKeyOnAnyShardCount) {
    constexpr int kKeys = 20000;
    for (int shards : {1, 2, 8, 16}) {
        SCOPED_TRACE(shards);
        IsoShardedMap<std::vector<int>> map;
        EXPECT_EQ(map.find(packedKey(1)), nullptr) << "never reset";
        map.reset(shards);
        // Each key twice, from iterations far apart: both entries land in its list.
        PELK::parallelFor(4, 0, 2 * kKeys, [&](int i, int) {
            map.update(packedKey(i % kKeys), [&](std::vector<int>& list) { list.push_back(i); });
        });
        for (int k = 0; k < kKeys; ++k) {
            const std::vector<int>* list = map.find(packedKey(k));
            ASSERT_NE(list, nullptr) << k;
            ASSERT_EQ(list->size(), 2u) << k;
            EXPECT_EQ((*list)[0] % kKeys, k);
            EXPECT_EQ((*list)[0] + (*list)[1], 2 * k + kKeys);
        }
        EXPECT_EQ(map.find(packedKey(kKeys + 5)), nullptr);
        map.reset(shards == 16 ? 1 : 2 * shards);
        EXPECT_EQ(map.find(packedKey(3)), nullptr);
        map.set(packedKey(3), {7});
        map.reset(shards == 16 ? 1 : 2 * shards);
        EXPECT_EQ(map.find(packedKey(3)), nullptr) << "cleared by a reset to the same count";
    }
}

}  // namespace
