#include "app/TaskKeys.h"

#include <algorithm>
#include <cctype>

#include <glog/logging.h>

#include "platform/util/InputWarning.h"

namespace PELK {

namespace {

using json = nlohmann::json;

std::string lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Levenshtein distance, letter case ignored.
size_t editDistance(const std::string& a, const std::string& b) {
    const std::string x = lowered(a), y = lowered(b);
    std::vector<size_t> row(y.size() + 1);
    for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= x.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= y.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

const TaskObjectKeys* objectKeys(const std::string& path) {
    for (const TaskObjectKeys& object : taskKeys())
        if (path == object.path) return &object;
    return nullptr;
}

bool known(const TaskObjectKeys& object, const std::string& key) {
    return std::any_of(object.keys.begin(), object.keys.end(), [&](const char* k) { return key == k; });
}

// Checks the keys of `object` (at `path` in the table, shown as `shown`) and of the objects below.
size_t checkObject(const json& object, const std::string& path, const std::string& shown) {
    const TaskObjectKeys* keys = objectKeys(path);
    if (!keys || !object.is_object()) return 0;
    size_t unknown = 0;
    for (const auto& [key, value] : object.items()) {
        const std::string name = shown.empty() ? key : shown + "." + key;
        if (!known(*keys, key)) {
            const std::string close = closeKey(key, keys->keys);
            LOG_INPUT_WARNING << "task key unknown, ignored: " << name
                              << (close.empty() ? std::string() : " (did you mean " + close + "?)");
            ++unknown;
            continue;
        }
        const std::string below = path.empty() ? key : path + "." + key;
        // A list's elements (an object's values, as the run walks them) are checked one by one.
        if (objectKeys(below + "[]") && (value.is_array() || value.is_object())) {
            size_t i = 0;
            for (const json& element : value)
                unknown += checkObject(element, below + "[]", name + "[" + std::to_string(i++) + "]");
        } else {
            unknown += checkObject(value, below, name);
        }
    }
    return unknown;
}

}  // namespace

const std::vector<TaskObjectKeys>& taskKeys() {
    const std::vector<const char*> tree = {"geometry", "texture"};
    const std::vector<const char*> geometry = {"skipGpCuted", "skipGpReconCuted", "skipGpReconChildren"};
    const std::vector<const char*> texture = {"skipTpCuted", "skipTpChildren"};
    static const std::vector<TaskObjectKeys> keys = {
        {"", {"inputs", "index", "output", "cach", "3dtiles", "delete"}},
        {"inputs[]", {"file", "srs", "srsorigin", "maxLevel"}},
        {"index",
         {"srs", "srsorigin", "minLevel", "maxLevel", "pixelSize", "maxVertexCount", "maxTextureSize", "import",
          "alpha", "opaque"}},
        {"index.import", {"skip"}},
        {"index.alpha", tree},
        {"index.alpha.geometry", geometry},
        {"index.alpha.texture", texture},
        {"index.opaque", tree},
        {"index.opaque.geometry", geometry},
        {"index.opaque.texture", texture},
        {"output", {"path", "sqlite", "skip"}},
        {"output.sqlite", {"path"}},
        {"cach", {"enable", "maxMemorySize"}},
        {"3dtiles", {"jpegQuality"}},
    };
    return keys;
}

std::string closeKey(const std::string& key, const std::vector<const char*>& known) {
    std::string best;
    size_t bestDistance = 0;
    for (const char* candidate : known) {
        const std::string k = candidate;
        const size_t allowed = k.size() <= 5 ? 1 : 2;
        const size_t distance = editDistance(key, k);
        if (distance > allowed || (!best.empty() && distance >= bestDistance)) continue;
        best = k;
        bestDistance = distance;
    }
    return best;
}

size_t warnUnknownTaskKeys(const json& task) { return checkObject(task, "", ""); }

}  // namespace PELK
