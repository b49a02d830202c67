#pragma once
// A map from element keys that the threads of one loop fill at once and later loops only read:
// the keys are spread over shards, each behind its own lock, so that writers of different keys
// rarely wait for each other. Reading takes no lock; it must not overlap writing.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace PELK {

template <class Value>
class IsoShardedMap {
public:
    static constexpr int kShards = 64;

    IsoShardedMap() : shards_(new Shard[kShards]) {}

    // Locks the key's shard and calls update(value) on the key's value (default made when new).
    template <class Update>
    void update(int64_t key, Update&& update) {
        Shard& shard = shardOf(key);
        std::lock_guard<std::mutex> guard(shard.lock);
        update(shard.map[key]);
    }
    void set(int64_t key, const Value& value) {
        update(key, [&](Value& v) { v = value; });
    }
    const Value* find(int64_t key) const {
        const Shard& shard = shardOf(key);
        const auto found = shard.map.find(key);
        return found == shard.map.end() ? nullptr : &found->second;
    }
    void clear() {
        for (int k = 0; k < kShards; ++k)
            if (!shards_[k].map.empty()) shards_[k].map.clear();
    }

private:
    struct alignas(64) Shard {
        std::mutex lock;
        std::unordered_map<int64_t, Value> map;
    };
    // The keys pack coordinates: mixed, so that neighbouring elements land in different shards.
    static int shardIndex(int64_t key) { return int((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 58); }
    Shard& shardOf(int64_t key) { return shards_[shardIndex(key)]; }
    const Shard& shardOf(int64_t key) const { return shards_[shardIndex(key)]; }

    std::unique_ptr<Shard[]> shards_;
};

}  // namespace PELK
