/*
 * Checks that a SceneObject saved through the fixture's store comes back field for field after
 * reopenStore, and that the stored record is a JSON object keyed c, n and t with an empty blob.
 * Each malformed record must make load return false, leave the object empty and log an error
 * naming the id. Once the serializer is reset, save and load both fail.
 */
#include "cach/SceneObject.h"

#include <gtest/gtest.h>

#include "cach/CachTestFixture.h"
#include "support/LogCapture.h"

using PELK::SceneObject;
using nlohmann::json;
using vantrel_test::LogCapture;

class SceneObjectTest : public vantrel_test::CachFixture {};

TEST_F(SceneObjectTest, RoundTripsThroughAReopenedStore) {
    SceneObject saved;
    saved.id = cach().newId();
    saved.t = "model";
    saved.n = "/data/\xE6\xA8\xA1\xE5\x9E\x8B.obj";
    saved.c = {"c1", "c2"};
    ASSERT_TRUE(saved.save(cach()));
    // Reading after reopenStore means the record must survive the reopen.
    reopenStore();

    json record;
    // This is seeded with text so the empty check below shows that read overwrote it.
    std::string blob = "stale";
    ASSERT_TRUE(cach().serializer->read(saved.id, "object", record, blob));
    EXPECT_EQ(record, (json{{"c", {"c1", "c2"}}, {"n", saved.n}, {"t", "model"}}));
    EXPECT_TRUE(blob.empty());

    SceneObject loaded;
    loaded.id = saved.id;
    ASSERT_TRUE(loaded.load(cach()));
    EXPECT_EQ(loaded.t, saved.t);
    EXPECT_EQ(loaded.n, saved.n);
    EXPECT_EQ(loaded.c, saved.c);

    SceneObject leaf;
    leaf.id = "leaf";
    leaf.t = "node";
    ASSERT_TRUE(leaf.save(cach()));
    SceneObject leafLoaded;
    leafLoaded.id = "leaf";
    ASSERT_TRUE(leafLoaded.load(cach()));
    // An object saved with no c loads back with an empty c.
    EXPECT_TRUE(leafLoaded.c.empty());
}

TEST_F(SceneObjectTest, DamagedRecordsFailWithAnError) {
    // Each record breaks one expectation: c that is not an array, a number inside c, n as a
    // number, a missing t, or a record that is not an object at all.
    const std::vector<json> damaged = {
        json{{"c", "not an array"}, {"n", "x"}, {"t", "node"}},
        json{{"c", {"ok", 5}}, {"n", "x"}, {"t", "node"}},
        json{{"c", json::array()}, {"n", 12}, {"t", "node"}},
        json{{"c", json::array()}, {"n", "x"}},
        json::array({1, 2}),
        json(nullptr),
    };
    for (const auto& record : damaged) {
        // Each round overwrites the same id, so every case is read from its own record.
        ASSERT_TRUE(cach().serializer->write("bad", "object", record, std::string()));
        LogCapture log;
        SceneObject object;
        object.id = "bad";
        EXPECT_FALSE(object.load(cach())) << record.dump();
        EXPECT_TRUE(object.c.empty() && object.n.empty() && object.t.empty()) << record.dump();
        EXPECT_TRUE(log.has(google::GLOG_ERROR, "damaged object record:bad")) << record.dump();
    }
}

TEST_F(SceneObjectTest, WithoutStoreSaveAndLoadFail) {
    cach().serializer.reset();
    SceneObject object;
    object.id = "x";
    EXPECT_FALSE(object.save(cach()));
    EXPECT_FALSE(object.load(cach()));
}
