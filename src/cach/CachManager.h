#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "cach/CachSerialize.h"
#include "cach/SerializeObject.h"

namespace PELK {

// The object cache: objects kept in memory by (id, type name) in front of the store. Used from the
// main thread only. A run owns one and hands it to what it drives (the trees hold it for their
// nodes and tiles); the cached objects load and save through the cache they are given.
//
// A cached class T derives from SerializeObject and names its record type in
// `static constexpr const char* cachType` ("texture", "mesh", ...).
class CachManager {
public:
    // Reads "cach" of the task and opens the store on its "output"; whether a store is open.
    // With "enable" false no store is opened and the objects live in memory alone.
    bool loadConfig(nlohmann::json& task);
    // Reads "cach" of the task as loadConfig does and, when enabled, opens the store a run writes
    // until it publishes (CachSerializeSqlite::openStaged) beside the one "output" names: empty, or
    // with that store's records when `keepRecords`. The objects kept in memory are dropped. Whether
    // a store is open.
    bool openStaged(nlohmann::json& task, bool keepRecords);
    // Seals the staged store with `mark` and closes it (CachSerializeSqlite::seal); true when no
    // store is open. False (after an ERROR line) when the mark is not recorded.
    bool sealStaged(const std::string& mark);

    template <class T>
    std::shared_ptr<T> get(const std::string& id) {
        return std::dynamic_pointer_cast<T>(
            get(id, T::cachType, [] { return std::static_pointer_cast<SerializeObject>(std::make_shared<T>()); }));
    }
    template <class T>
    bool put(const std::shared_ptr<T>& object) {
        return put(std::static_pointer_cast<SerializeObject>(object), T::cachType);
    }

    // The untyped forms: make builds an empty object of the class to load.
    std::shared_ptr<SerializeObject> get(const std::string& id, const std::string& type,
                                         const std::function<std::shared_ptr<SerializeObject>()>& make);
    bool put(const std::shared_ptr<SerializeObject>& object, const std::string& type);

    // Drops every record of the store and every object kept in memory: a run that reads its inputs
    // afresh needs nothing of earlier runs. False (after an ERROR line) when the store keeps them.
    bool clear();
    // Drops the record of (id, type) from the store and from memory; false when the store keeps it.
    bool remove(const std::string& id, const std::string& type);

    std::string newId();
    // Drops the whole in-memory map when the process has grown past maxMemorySize; never while the
    // cache is disabled, as the map is then the only copy.
    void checkMemory();
    // Whether the store lost a record: a write or a commit failed since it was opened.
    bool storeFailed() const { return serializer && serializer->failed; }

    std::shared_ptr<CachSerialize> serializer;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<SerializeObject>> memory;
    bool enable = true;  // false: get and put use the in-memory map only
    uint64_t maxMemorySize = 2000;  // megabytes of 1,000,000 bytes

private:
    // Takes "enable" and "maxMemorySize" of the task's "cach".
    void readConfig(const nlohmann::json& config);
};

}  // namespace PELK
