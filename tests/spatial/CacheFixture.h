#pragma once
// A fresh SQLite store in a temporary folder behind the process-wide object cache, for one test.
#include <memory>

#include <gtest/gtest.h>

#include "cach/CachManager.h"
#include "support/TestSupport.h"

namespace PELK {

class CacheFixture : public testing::Test {
protected:
    void SetUp() override {
        nlohmann::json output = {{"path", dir.str()}};
        CachManager& cache = CachManager::instance();
        cache.memory.clear();
        cache.enable = true;
        cache.maxMemorySize = 1000000;
        cache.serializer = CachSerialize::create(output);
        ASSERT_TRUE(cache.serializer);
    }
    void TearDown() override {
        CachManager& cache = CachManager::instance();
        cache.memory.clear();
        cache.serializer.reset();
    }
    CachSerialize& store() { return *CachManager::instance().serializer; }

    vantrel_test::TempDir dir{"spatial"};
};

}  // namespace PELK
