/*
 * Writes a loaded model into the object cache and, at a later reload, checks the model's recorded
 * files against the disk. cachModel stores the textures that have no id yet, then the node tree,
 * then one "model" record. That record holds the root's id and a stamp (size and nanosecond
 * modification time) of each file modelFiles finds. When the cache has a serializer, all of this
 * runs inside one store transaction. warnChangedInputs walks the stored "model" records, re-stamps
 * every listed file through changeOf, and logs one WARNING for each model whose files differ.
 * fileRecords writes the "f" layout and changeOf reads it back, so the two must stay in step.
 */
#include "app/CachModel.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include "cach/CachManager.h"
#include "cach/SceneObject.h"
#include "core/Model.h"
#include "platform/util/InputWarning.h"
#include "platform/util/Util.h"
#include "progress/TaskReporter.h"

namespace PELK {

namespace {

constexpr double kTextureStageWeight = 0.1;
// Changed files named in one input's WARNING; the rest are counted.
constexpr size_t kNamedChangedFiles = 5;

// Without a serializer, this helper and commitStoreTransaction do nothing, and cachModel's writes
// run outside any transaction.
void beginStoreTransaction(CachManager& cache) {
    if (cache.serializer) cache.serializer->beginTransaction();
}

void commitStoreTransaction(CachManager& cache) {
    if (cache.serializer) cache.serializer->commitTransaction();
}

// What tells whether a file changed: its size and modification time (nanoseconds since the epoch).
struct FileStamp {
    bool readable = false;
    int64_t size = 0;
    int64_t modified = 0;
};

// A failed stat or a path that is not a regular file (a directory, for instance) leaves readable
// false. fileRecords then leaves the path out, and changeOf reports it as "no longer readable".
FileStamp stampOf(const std::string& path) {
    FileStamp stamp;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return stamp;
    stamp.readable = true;
    stamp.size = int64_t(info.st_size);
    // Seconds and nanoseconds are folded into one count: tv_sec 12 and tv_nsec 345 give
    // 12000000345.
    stamp.modified = int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
    return stamp;
}

// The model record's "f": [{"p": path, "s": size, "m": modification time}, ...].
nlohmann::json fileRecords(const std::vector<std::string>& files) {
    // Unreadable paths are skipped, so the array can be empty. Paths are stored in UTF-8, and
    // changeOf converts them back to the local code page.
    nlohmann::json records = nlohmann::json::array();
    for (const std::string& file : files) {
        const FileStamp stamp = stampOf(file);
        if (stamp.readable)
            records.push_back({{"p", Util::string_To_UTF8(file)}, {"s", stamp.size}, {"m", stamp.modified}});
    }
    return records;
}

// How a recorded file differs now ("size", "modification time", "no longer readable"); empty when
// it does not, or when the entry is not a file record.
std::string changeOf(const nlohmann::json& record, std::string& path) {
    // An entry without a string "p" and integer "s" and "m" yields an empty change, so
    // warnChangedInputs counts it as unchanged instead of failing.
    const auto p = record.find("p"), s = record.find("s"), m = record.find("m");
    if (!record.is_object() || p == record.end() || !p->is_string() || s == record.end() ||
        !s->is_number_integer() || m == record.end() || !m->is_number_integer())
        return std::string();
    // The path is set before the stamp is taken, so the caller can name even a file that can no
    // longer be read.
    path = Util::UTF8_To_string(p->get<std::string>());
    const FileStamp now = stampOf(path);
    if (!now.readable) return "no longer readable";
    std::string change;
    if (now.size != s->get<int64_t>()) change = "size";
    // When both differ, the result is "size, modification time".
    if (now.modified != m->get<int64_t>()) change += (change.empty() ? "" : ", ") + std::string("modification time");
    return change;
}

}  // namespace

std::vector<std::string> modelFiles(const Model& model) {
    std::vector<std::string> files;
    std::set<std::string> seen;
    const auto add = [&](const std::string& file) {
        // The set keeps each path once, at its first place. Empty paths are dropped.
        if (!file.empty() && seen.insert(file).second) files.push_back(file);
    };
    std::error_code ec;
    if (std::filesystem::is_directory(model.path, ec)) {
        std::vector<std::string> inside;
        // If iteration fails, the loop stops at the error, and the files collected so far are
        // still used.
        for (auto it = std::filesystem::recursive_directory_iterator(model.path, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec)) inside.push_back(it->path().string());
        // Directory order is the file system's.
        std::sort(inside.begin(), inside.end());
        for (const std::string& file : inside) add(file);
    } else {
        add(model.path);
    }
    // Order is the input's files, then its side files, then its texture files. A texture that is
    // also the input is listed only once.
    for (const std::string& file : model.sideFiles) add(file);
    for (const auto& texture : model.textures)
        if (texture) add(texture->path);
    return files;
}

void cachModel(Model& model, CachManager& cache) {
    beginStoreTransaction(cache);
    beginStage("cach Texture:", double(model.textures.size()), kTextureStageWeight);
    for (const auto& texture : model.textures) {
        // Textures that already have an id are not stored again. step runs for every entry, null
        // ones included, so the stage ends at textures.size().
        if (texture && texture->id.empty()) cache.put(texture);
        step(1);
    }
    endStage();

    auto object = std::make_shared<SceneObject>();
    object->id = cache.newId();
    object->t = "model";
    object->n = model.path;
    // Textures embedded in a file have names but no file of their own: only files are kept.
    object->f = fileRecords(modelFiles(model));
    // This must run before the next line, because it is what sets model.root->id. A null root
    // leaves the model record with no children.
    cachModelNode(model.root, cache);
    if (model.root) object->c.push_back(model.root->id);
    object->save(cache);
    commitStoreTransaction(cache);
}

bool cachModelNode(const std::shared_ptr<ModelNode>& node, CachManager& cache) {
    if (!node) return false;
    SceneObject object;
    object.t = "node";
    object.n = node->name;
    // The id is taken before the children are visited, but the record is saved only after them.
    // Writing it back to the node lets the parent list it.
    object.id = cache.newId();
    node->id = object.id;
    for (const auto& child : node->children)
        if (cachModelNode(child, cache)) object.c.push_back(child->id);
    object.save(cache);
    return true;
}

void warnChangedInputs(CachManager& cache) {
    auto& store = cache.serializer;
    if (!store) return;
    std::vector<std::string> models;
    // Ids are gathered first and each record is loaded afterwards. A record that fails to load is
    // skipped without a message.
    store->forEach(SceneObject::cachType, [&](const std::string& id, const nlohmann::json& record) {
        if (record.is_object() && record.value("t", std::string()) == "model") models.push_back(id);
    });
    bool untold = false;
    for (const std::string& id : models) {
        SceneObject model;
        model.id = id;
        if (!model.load(cache)) continue;
        // A model record without an "f" array does not get its own WARNING. All such records share
        // the one line at the end.
        if (!model.f.is_array()) {
            untold = true;
            continue;
        }
        std::string named;
        size_t changed = 0;
        for (const nlohmann::json& record : model.f) {
            std::string path;
            const std::string change = changeOf(record, path);
            if (change.empty()) continue;
            // With 7 changed files, the first 5 are named and the line ends in " and 2 more".
            if (++changed <= kNamedChangedFiles) named += (named.empty() ? "" : ", ") + path + " (" + change + ")";
        }
        if (changed == 0) continue;
        if (changed > kNamedChangedFiles) named += " and " + std::to_string(changed - kNamedChangedFiles) + " more";
        LOG_INPUT_WARNING << "input " << model.n << " changed since the cache was written: " << named
                          << "; the reload uses the cached geometry and textures, an import (without "
                             "\"import\": {\"skip\": -1}) takes the change";
    }
    if (untold)
        LOG_INPUT_WARNING << "the cache does not record its inputs' sizes and times (written by an earlier "
                             "version): the reload cannot tell whether they changed; an import records them";
}

}  // namespace PELK
