#pragma once
// A cache of the test's own with a fresh SQLite store in a temporary folder.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cach/CachManager.h"
#include "support/TestSupport.h"

namespace PELK {

class CacheFixture : public testing::Test {
protected:
    void SetUp() override { openCacheStore(cache_, dir.str()); }

public:
    // Empties `cache` and opens a fresh store for it in `folder`.
    static void openCacheStore(CachManager& cache, const std::string& folder) {
        nlohmann::json output = {{"path", folder}};
        cache.memory.clear();
        cache.enable = true;
        cache.maxMemorySize = 1000000;
        cache.serializer = CachSerialize::create(output);
        ASSERT_TRUE(cache.serializer);
    }

protected:
    void TearDown() override {
        cache_.memory.clear();
        cache_.serializer.reset();
    }
    CachSerialize& store() { return *cache_.serializer; }
    // The cache the test's objects are stored in and loaded from.
    CachManager& cache() { return cache_; }

    vantrel_test::TempDir dir{"spatial"};

private:
    CachManager cache_;
};

}  // namespace PELK
