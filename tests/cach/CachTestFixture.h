#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "cach/CachManager.h"
#include "support/TestSupport.h"

namespace vantrel_test {

// A cache of the test's own with a fresh store in a temporary folder.
class CachFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::make_unique<TempDir>("cach");
        storeFile = (*dir / "tiles.cach").string();
        resetCach();
        nlohmann::json output = {{"sqlite", {{"path", (*dir / "tiles.db").string()}}}};
        cach().serializer = PELK::CachSerialize::create(output);
        ASSERT_TRUE(cach().serializer);
    }
    void TearDown() override { resetCach(); }

    PELK::CachManager& cach() { return cache_; }
    void resetCach() {
        cach().serializer.reset();
        cach().memory.clear();
        cach().enable = true;
        cach().maxMemorySize = 2000;
    }
    // Closes and reopens the store, as a later run would.
    void reopenStore() {
        cach().serializer.reset();
        cach().memory.clear();
        nlohmann::json output = {{"sqlite", {{"path", storeFile}}}};
        cach().serializer = PELK::CachSerialize::create(output);
        ASSERT_TRUE(cach().serializer);
    }

    std::unique_ptr<TempDir> dir;
    std::string storeFile;

private:
    PELK::CachManager cache_;
};

}  // namespace vantrel_test
