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
    static constexpr int kMostShards = 16;

    // Empties the map and spreads it over `shards` shards (a power of two up to kMostShards; one
    // for one writer at a time). Not while other threads use the map.
    void reset(int shards) {
        if (shards != shardCount_) {
            shards_.reset(new Shard[size_t(shards)]);
            shardCount_ = shards;
            for (shift_ = 64; (1 << (64 - shift_)) < shards;) --shift_;
        } else {
            for (int k = 0; k < shardCount_; ++k)
                if (!shards_[k].map.empty()) shards_[k].map.clear();
        }
    }

    // Locks the key's shard and calls update(value) on the key's value (default made when new).
    template <class Update>
    void update(int64_t key, Update&& update) {
        Shard& shard = shards_[shardIndex(key)];
        std::lock_guard<std::mutex> guard(shard.lock);
        update(shard.map[key]);
    }
    void set(int64_t key, const Value& value) {
        update(key, [&](Value& v) { v = value; });
    }
    const Value* find(int64_t key) const {
        if (shardCount_ == 0) return nullptr;
        const Shard& shard = shards_[shardIndex(key)];
        const auto found = shard.map.find(key);
        return found == shard.map.end() ? nullptr : &found->second;
    }

private:
    struct alignas(64) Shard {
        std::mutex lock;
        std::unordered_map<int64_t, Value> map;
    };
    // The keys pack coordinates: mixed, so that neighbouring elements land in different shards.
    int shardIndex(int64_t key) const {
        return shift_ == 64 ? 0 : int((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    std::unique_ptr<Shard[]> shards_;
    int shardCount_ = 0;
    int shift_ = 64;
};

}  // namespace PELK
