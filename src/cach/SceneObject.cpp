/*
 * Writes and reads a SceneObject as a JSON record of type "object" through the cache's serializer.
 * The keys are "c" for the child ids, "n" for the UTF-8 name, "t" for the kind, and "f" only when
 * it is set. Both methods return false when the cache has no store.
 */
#include "cach/SceneObject.h"

#include <glog/logging.h>

#include "cach/CachManager.h"
#include "platform/util/Util.h"

namespace PELK {

bool SceneObject::save(CachManager& cache) {
    auto& store = cache.serializer;
    if (!store) return false;
    // The name is converted from the local code page to UTF-8 for the record, and converted back
    // on load.
    nlohmann::json json = {{"c", c}, {"n", Util::string_To_UTF8(n)}, {"t", t}};
    if (!f.is_null()) json["f"] = f;
    return store->write(id, cachType, json, std::string());
}

bool SceneObject::load(CachManager& cache) {
    auto& store = cache.serializer;
    if (!store) return false;
    nlohmann::json json;
    std::string blob;
    if (!store->read(id, cachType, json, blob)) return false;
    auto kind = json.find("t");
    auto name = json.find("n");
    auto children = json.find("c");
    // Every field is checked for presence and type before any member is assigned, so a damaged
    // record leaves the object untouched.
    bool valid = json.is_object() && kind != json.end() && kind->is_string() && name != json.end() &&
                 name->is_string() && children != json.end() && children->is_array();
    if (valid)
        for (const auto& child : *children) valid = valid && child.is_string();
    if (!valid) {
        LOG(ERROR) << "damaged object record:" << id;
        return false;
    }
    t = kind->get<std::string>();
    n = Util::UTF8_To_string(name->get<std::string>());
    // Children are appended to c, so an object that already has children keeps them ahead of the
    // record's.
    for (const auto& child : *children) c.push_back(child.get<std::string>());
    const auto files = json.find("f");
    // When "f" is absent, f stays as it was, which is null on a new object.
    if (files != json.end()) f = *files;
    return true;
}

}  // namespace PELK
