#pragma once
// A fresh SQLite store in a temporary folder behind the process-wide object cache, for one test.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "cach/CachManager.h"
#include "support/TestSupport.h"

namespace PELK {

class CacheFixture : public testing::Test {
protected:
    void SetUp() override { openCacheStore(dir.str()); }

public:
    // Empties the process-wide cache and opens a fresh store in `folder`.
    static void openCacheStore(const std::string& folder) {
        nlohmann::json output = {{"path", folder}};
        CachManager& cache = CachManager::instance();
        cache.memory.clear();
        cache.enable = true;
        cache.maxMemorySize = 1000000;
        cache.serializer = CachSerialize::create(output);
        ASSERT_TRUE(cache.serializer);
    }

protected:
    void TearDown() override {
        CachManager& cache = CachManager::instance();
        cache.memory.clear();
        cache.serializer.reset();
    }
    CachSerialize& store() { return *CachManager::instance().serializer; }
    // The cache the test's objects are stored in and loaded from.
    CachManager& cache() { return CachManager::instance(); }

    vantrel_test::TempDir dir{"spatial"};
};

}  // namespace PELK
