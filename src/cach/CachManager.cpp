/*
 * Keeps objects in a map keyed by (id, type name) in front of a record store, which loadConfig or
 * openStaged opens and sealStaged closes. get answers from the map first, otherwise builds an
 * empty object with make and loads it through this cache. put gives the object an id when it has
 * none, saves it, and keeps it. Before each new object enters the map, checkMemory may empty the
 * map.
 */
#include "cach/CachManager.h"

#include <glog/logging.h>

#include "cach/CachSerializeSqlite.h"
#include "cach/ObjectIdGenerator.h"
#include "platform/util/Util.h"

namespace PELK {

void CachManager::readConfig(const nlohmann::json& config) {
    if (!config.is_object()) return;
    auto enableValue = config.find("enable");
    if (enableValue != config.end() && enableValue->is_boolean()) enable = enableValue->get<bool>();
    auto limit = config.find("maxMemorySize");
    // Negative integers are refused here, so they leave the previous limit rather than wrapping in
    // get<uint64_t>.
    if (limit != config.end() && limit->is_number_integer() && (limit->is_number_unsigned() || limit->get<int64_t>() >= 0))
        maxMemorySize = limit->get<uint64_t>();
}

bool CachManager::loadConfig(nlohmann::json& task) {
    // operator[] turns a null task into an object; any other kind would make it throw.
    if (task.is_object() || task.is_null()) {
        readConfig(task["cach"]);
        // An open store is kept: a later call does not reopen it.
        if (!serializer && enable) serializer = CachSerialize::create(task["output"]);
    }
    return serializer != nullptr;
}

bool CachManager::openStaged(nlohmann::json& task, bool keepRecords) {
    // The store is dropped first, so a disabled or failed call leaves none open.
    serializer.reset();
    memory.clear();
    if (!task.is_object() && !task.is_null()) return false;
    readConfig(task["cach"]);
    if (!enable) return false;
    auto store = std::make_shared<CachSerializeSqlite>();
    if (store->openStaged(CachSerializeSqlite::cachFileName(task["output"]), keepRecords)) serializer = store;
    return serializer != nullptr;
}

bool CachManager::sealStaged(const std::string& mark) {
    const auto store = std::dynamic_pointer_cast<CachSerializeSqlite>(serializer);
    serializer.reset();
    // With no store, or one that is not SQLite, nothing is sealed and the result is true.
    return !store || store->seal(mark);
}

std::shared_ptr<SerializeObject> CachManager::get(const std::string& id, const std::string& type,
                                                  const std::function<std::shared_ptr<SerializeObject>()>& make) {
    auto found = memory.find({id, type});
    if (found != memory.end()) return found->second;
    if (!enable) return nullptr;  // the memory is the only copy
    std::shared_ptr<SerializeObject> object = make();
    object->id = id;
    // A failed load keeps nothing in memory.
    if (!object->load(*this)) return nullptr;
    // Checked before inserting, so a clear never drops the object just loaded.
    checkMemory();
    memory[{id, type}] = object;
    return object;
}

bool CachManager::put(const std::shared_ptr<SerializeObject>& object, const std::string& type) {
    if (!object) return false;
    if (object->id.empty()) object->id = newId();
    if (!enable) {
        // Without the store the map is the only copy: the object is kept and never dropped.
        memory[{object->id, type}] = object;
        return true;
    }
    if (!object->save(*this)) return false;
    checkMemory();
    memory[{object->id, type}] = object;
    return true;
}

bool CachManager::clear() {
    memory.clear();
    return !serializer || serializer->clear();
}

bool CachManager::remove(const std::string& id, const std::string& type) {
    memory.erase({id, type});
    return !serializer || serializer->remove(id, type);
}

std::string CachManager::newId() {
    // Seeded once per process from the system's random source.
    static ObjectIdGenerator generator;
    return generator.next();
}

void CachManager::checkMemory() {
    // For example, 2,500,000,000 bytes gives 2500, which is above the default 2000, so the map is
    // cleared.
    const uint64_t megabytes = Util::GetMemorySize() / 1000000;
    if (enable && megabytes > maxMemorySize) {
        LOG(INFO) << "Util::GetMemorySize() > maxMemorySize : " << megabytes << " > " << maxMemorySize;
        memory.clear();
    }
}

}  // namespace PELK
