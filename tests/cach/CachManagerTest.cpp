/*
 * Tests a cache that holds serialized objects in memory under an id and a type name, and saves
 * them through a store. put keeps a given id or makes a random version-4 one, and get returns the
 * held object or loads it from the store once. A memory limit drops the whole map, and loadConfig
 * reads the settings and opens the store from task json. Counted is a minimal cached class whose
 * static counter shows how often get had to load.
 */
#include "cach/CachManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "cach/CachTestFixture.h"
#include "support/LogCapture.h"

using PELK::CachManager;
using PELK::SerializeObject;
using nlohmann::json;
using vantrel_test::LogCapture;

namespace {

// A cached class of its own that counts its loads.
template <const char* Type>
struct Counted : SerializeObject {
    static constexpr const char* cachType = Type;
    static int loads;
    std::string payload;

    bool save(CachManager& cache) override {
        auto& store = cache.serializer;
        return store && store->write(id, cachType, json{{"p", payload}}, std::string());
    }
    bool load(CachManager& cache) override {
        // Counted before the store is checked, so a failed load counts too.
        ++loads;
        auto& store = cache.serializer;
        json record;
        std::string blob;
        if (!store || !store->read(id, cachType, record, blob)) return false;
        payload = record["p"].get<std::string>();
        return true;
    }
};
template <const char* Type>
int Counted<Type>::loads = 0;

// A const char* template argument must name an object with linkage, not a string literal, hence
// these named arrays.
constexpr char kMesh[] = "mesh";
constexpr char kTexture[] = "texture";
using MeshLike = Counted<kMesh>;
using TextureLike = Counted<kTexture>;

std::shared_ptr<MeshLike> piece(const std::string& payload, const std::string& id = std::string()) {
    auto object = std::make_shared<MeshLike>();
    object->payload = payload;
    object->id = id;
    return object;
}

class CachManagerTest : public vantrel_test::CachFixture {
protected:
    // loads is static and outlives each test, so it is reset here.
    void SetUp() override {
        CachFixture::SetUp();
        MeshLike::loads = 0;
        TextureLike::loads = 0;
    }
};

}  // namespace

TEST_F(CachManagerTest, PutGivesNewIdOrKeepsAndReplaces) {
    auto first = piece("a");
    ASSERT_TRUE(cach().put(first));
    ASSERT_EQ(first->id.size(), 32u);
    // 32 hex characters with '4' at index 12 is a version-4 UUID written without dashes.
    EXPECT_EQ(first->id[12], '4');

    auto replacement = piece("b", first->id);
    ASSERT_TRUE(cach().put(replacement));
    EXPECT_EQ(replacement->id, first->id);
    EXPECT_EQ(cach().memory.size(), 1u);
    EXPECT_EQ(cach().get<MeshLike>(first->id), replacement);
    EXPECT_EQ(MeshLike::loads, 0);
}

TEST_F(CachManagerTest, GetLoadsOnceAndKeepsTypesApart) {
    ASSERT_TRUE(cach().put(piece("mesh record", "shared-id")));
    auto asTexture = std::make_shared<TextureLike>();
    asTexture->id = "shared-id";
    asTexture->payload = "texture record";
    ASSERT_TRUE(asTexture->save(cach()));  // in the store only, not in memory
    // Emptying the memory makes the first get below go to the store.
    cach().memory.clear();

    auto once = cach().get<MeshLike>("shared-id");
    auto twice = cach().get<MeshLike>("shared-id");
    ASSERT_TRUE(once);
    EXPECT_EQ(once, twice);
    EXPECT_EQ(MeshLike::loads, 1);
    EXPECT_EQ(once->payload, "mesh record");

    // (id, "texture") is not the memory entry (id, "mesh"): it comes from the texture table.
    auto texture = cach().get<TextureLike>("shared-id");
    ASSERT_TRUE(texture);
    EXPECT_EQ(TextureLike::loads, 1);
    EXPECT_EQ(texture->payload, "texture record");
    // An entry of another class under the asked-for key gives null.
    ASSERT_TRUE(cach().put(std::static_pointer_cast<SerializeObject>(piece("odd", "odd-id")), "texture"));
    EXPECT_EQ(cach().get<TextureLike>("odd-id"), nullptr);
}

TEST_F(CachManagerTest, MissingRecordGivesNullAndKeepsNothing) {
    LogCapture log;
    EXPECT_EQ(cach().get<MeshLike>("missing"), nullptr);
    EXPECT_TRUE(cach().memory.empty());
    // 101 is SQLite's SQLITE_DONE, the step result when no row matched; the cache logs it as an
    // error.
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "sqlite3_step failed:101"));
}

TEST_F(CachManagerTest, MemoryLimitDropsTheMapAndObjectsReloadFromTheStore) {
    auto first = piece("first");
    auto second = piece("second");
    ASSERT_TRUE(cach().put(first));
    ASSERT_TRUE(cach().put(second));
    ASSERT_EQ(cach().memory.size(), 2u);

    // Any use passes a limit of 0, so each later put or load drops the map before adding and logs
    // the drop. The third put leaves one entry, and reloading the first leaves one again with two
    // log lines.
    cach().maxMemorySize = 0;
    LogCapture log;
    auto third = piece("third");
    ASSERT_TRUE(cach().put(third));
    EXPECT_EQ(log.count(google::GLOG_INFO, "Util::GetMemorySize() > maxMemorySize : "), 1);
    ASSERT_EQ(cach().memory.size(), 1u);
    EXPECT_EQ(cach().memory.begin()->second, third);

    auto reloaded = cach().get<MeshLike>(first->id);
    ASSERT_TRUE(reloaded);
    // The reload is a new object read from the store, not the one put first.
    EXPECT_NE(reloaded, first);
    EXPECT_EQ(reloaded->payload, "first");
    EXPECT_EQ(MeshLike::loads, 1);
    EXPECT_EQ(log.count(google::GLOG_INFO, "Util::GetMemorySize() > maxMemorySize : "), 2);
    ASSERT_EQ(cach().memory.size(), 1u);
    // The dropped entries' holders keep their objects.
    EXPECT_EQ(second->payload, "second");

    // Once disabled, the cache no longer drops the map, so with the limit still 0 the entries grow
    // to two.
    cach().enable = false;
    ASSERT_TRUE(cach().put(piece("fourth")));
    EXPECT_EQ(cach().memory.size(), 2u);
}

TEST_F(CachManagerTest, WithoutStoreNothingIsKept) {
    cach().serializer.reset();
    auto object = piece("x");
    EXPECT_FALSE(cach().put(object));
    EXPECT_TRUE(cach().memory.empty());
    EXPECT_EQ(cach().get<MeshLike>(object->id), nullptr);
    EXPECT_EQ(cach().put(std::shared_ptr<MeshLike>()), false);
}

// Disabled, the cache is the only copy: everything put is kept, whatever the memory limit, and
// nothing is looked for in a store.
TEST_F(CachManagerTest, DisabledCacheKeepsObjectsInMemoryAlone) {
    cach().serializer.reset();
    cach().enable = false;
    cach().maxMemorySize = 0;
    auto first = piece("first");
    ASSERT_TRUE(cach().put(first));
    // Ids are still assigned with no store to save to.
    EXPECT_EQ(first->id.size(), 32u);
    ASSERT_TRUE(cach().put(piece("second")));
    EXPECT_EQ(cach().memory.size(), 2u);
    EXPECT_EQ(cach().get<MeshLike>(first->id), first);
    EXPECT_EQ(cach().get<MeshLike>("unknown"), nullptr);
    EXPECT_EQ(MeshLike::loads, 0);
}

// Each case starts from a reset cache, where enable is true and the limit is 2000. Only a json
// boolean changes enable and only a non-negative integer changes the limit. The store is opened,
// and loadConfig returns true, exactly when enable stays true.
TEST_F(CachManagerTest, LoadConfigReadsOnlyValuesOfTheRightType) {
    struct Case {
        json cachValue;
        bool enable;
        uint64_t maxMemorySize;
    };
    const std::vector<Case> cases = {
        {json{{"enable", "false"}}, true, 2000},
        {json{{"enable", false}}, false, 2000},
        {json{{"maxMemorySize", 500}}, true, 500},
        {json{{"maxMemorySize", -1}}, true, 2000},
        {json{{"maxMemorySize", 1.5}}, true, 2000},
        {json{{"maxMemorySize", "9"}}, true, 2000},
        {json("cach"), true, 2000},
        {json(), true, 2000},
    };
    for (const auto& c : cases) {
        resetCach();
        // With only output.path given, the store goes in a .cach entry inside that folder, checked
        // after the loop.
        json task = {{"cach", c.cachValue}, {"output", {{"path", (*dir / "out").string()}}}};
        const bool opened = cach().loadConfig(task);
        EXPECT_EQ(cach().enable, c.enable) << c.cachValue.dump();
        EXPECT_EQ(cach().maxMemorySize, c.maxMemorySize) << c.cachValue.dump();
        EXPECT_EQ(opened, c.enable) << c.cachValue.dump();
        EXPECT_EQ(cach().serializer != nullptr, c.enable);
    }
    EXPECT_TRUE(std::filesystem::exists(*dir / "out" / ".cach"));

    // The store's folder is made when missing; a file in its place cannot be.
    resetCach();
    json made = {{"output", {{"sqlite", {{"path", (*dir / "new" / "sub" / "x.db").string()}}}}}};
    EXPECT_TRUE(cach().loadConfig(made));
    // The store file takes the sqlite path with its extension changed to .cach, inside the folders
    // just made.
    EXPECT_TRUE(std::filesystem::is_regular_file(*dir / "new" / "sub" / "x.cach"));

    resetCach();
    // A plain file named blocker stands where a folder is needed, so making the folder fails and
    // the failed open is logged as an error.
    vantrel_test::writeFile(*dir / "blocker", "a file");
    json failing = {{"output", {{"sqlite", {{"path", (*dir / "blocker" / "x.db").string()}}}}}};
    LogCapture log;
    EXPECT_FALSE(cach().loadConfig(failing));
    EXPECT_TRUE(log.has(google::GLOG_ERROR, "open cach database failed:"));
}

TEST_F(CachManagerTest, NewIdsAreVersion4Hex) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = cach().newId();
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        EXPECT_EQ(id[12], '4') << id;
        // Index 16 holds the UUID variant digit, whose top bits 10 allow only 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

TEST_F(CachManagerTest, ClearDropsTheStoreAndTheMemory) {
    auto kept = piece("a");
    ASSERT_TRUE(cach().put(kept));
    // clear empties the store as well, so the id put above cannot be loaded again.
    ASSERT_TRUE(cach().clear());
    EXPECT_TRUE(cach().memory.empty());
    EXPECT_EQ(cach().get<MeshLike>(kept->id), nullptr);
    // Without a store there is nothing but the memory to drop.
    cach().serializer.reset();
    cach().enable = false;
    ASSERT_TRUE(cach().put(piece("b")));
    EXPECT_TRUE(cach().clear());
    EXPECT_TRUE(cach().memory.empty());
}
