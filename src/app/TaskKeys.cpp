/*
 * Checks a task's JSON against a table of the keys each object may hold. The table from taskKeys
 * names objects by dotted paths from the root "", with "[]" for the elements of a list such as
 * "inputs[]". checkObject walks the parsed task along those paths and warns of each unknown key,
 * offering a close known key by a case-blind edit distance; RepeatedKeys walks the raw text as SAX
 * events, since the parsed value keeps only the last of repeated keys, and reports the first known
 * key given twice.
 */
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
    // One row is kept: before row[j] is overwritten it holds the previous row's value, and
    // diagonal holds the previous row's j-1 entry. For example "mxLevel" against "maxLevel" ends
    // at 1, one inserted letter.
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
    // Case-sensitive: "File" is unknown here even though closeKey will offer "file".
    return std::any_of(object.keys.begin(), object.keys.end(), [&](const char* k) { return key == k; });
}

// Checks the keys of `object` (at `path` in the table, shown as `shown`) and of the objects below.
size_t checkObject(const json& object, const std::string& path, const std::string& shown) {
    const TaskObjectKeys* keys = objectKeys(path);
    // A value that is no object, or lies at a path the table lacks, adds no warnings.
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

// Reads a task text for keys that an object gives twice (the parsed value keeps only the last).
class RepeatedKeys : public nlohmann::json_sax<json> {
public:
    std::string found;

    bool null() override { return value("null"); }
    bool boolean(bool v) override { return value(v ? "true" : "false"); }
    bool number_integer(number_integer_t v) override { return value(std::to_string(v)); }
    bool number_unsigned(number_unsigned_t v) override { return value(std::to_string(v)); }
    // The number's own text is kept, so the message shows it as it was written.
    bool number_float(number_float_t, const string_t& text) override { return value(text); }
    bool string(string_t& v) override { return value(json(v).dump()); }
    bool binary(binary_t&) override { return value("binary"); }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close("{...}"); }
    bool end_array() override { return close("[...]"); }
    bool key(string_t& k) override {
        frames_.back().key = k;
        return true;
    }
    // Returning false stops the walk; found keeps what was seen before the error.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Frame {
        bool array = false;
        std::string path;   // in the key table ("inputs[]")
        std::string shown;  // in the task ("inputs[0]")
        std::string key;    // the object's current key
        size_t index = 0;   // the array's current element
        std::vector<std::pair<std::string, std::string>> values;  // the object's keys read, with their values
    };

    // The path and the shown name of the value that starts now in the innermost frame.
    std::pair<std::string, std::string> member() const {
        if (frames_.empty()) return {"", ""};
        const Frame& f = frames_.back();
        if (f.array) return {f.path + "[]", f.shown + "[" + std::to_string(f.index) + "]"};
        return {f.path.empty() ? f.key : f.path + "." + f.key, f.shown.empty() ? f.key : f.shown + "." + f.key};
    }

    bool open(bool array) {
        const auto [path, shown] = member();
        Frame f;
        f.array = array;
        f.path = path;
        f.shown = shown;
        frames_.push_back(std::move(f));
        return true;
    }

    bool close(const char* text) {
        frames_.pop_back();
        // The frame is popped first, so the finished container, shown abridged, is judged as one
        // value of the frame it sits in.
        return value(text);
    }

    // A value ends in the innermost frame.
    bool value(const std::string& text) {
        // No frames left means the root has ended; once a repeat is found, later values are
        // ignored so that the first stays the one reported.
        if (frames_.empty() || !found.empty()) return true;
        Frame& f = frames_.back();
        if (f.array) {
            // Elements of a list have no key; only the index advances, for the names of nested
            // frames that follow.
            ++f.index;
            return true;
        }
        const TaskObjectKeys* keys = objectKeys(f.path);
        for (const auto& [k, v] : f.values)
            if (k == f.key && keys && known(*keys, k)) {
                found = member().second + " = " + v + " and " + text;
                return true;
            }
        f.values.emplace_back(f.key, text);
        return true;
    }

    std::vector<Frame> frames_;
};

}  // namespace

std::string repeatedTaskKey(const std::string& text) {
    RepeatedKeys reader;
    json::sax_parse(text, &reader);
    return reader.found;
}

const std::vector<TaskObjectKeys>& taskKeys() {
    // These lists are copied into the table only once, when the static table is first built.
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
        // Keys of up to 5 letters allow one edit, longer ones two; "srsorgin" is 1 from
        // "srsorigin" and is offered.
        const size_t allowed = k.size() <= 5 ? 1 : 2;
        const size_t distance = editDistance(key, k);
        // A later candidate must be strictly closer, so on a tie the first in the table's order
        // wins; bestDistance is read only once best is set.
        if (distance > allowed || (!best.empty() && distance >= bestDistance)) continue;
        best = k;
        bestDistance = distance;
    }
    return best;
}

size_t warnUnknownTaskKeys(const json& task) { return checkObject(task, "", ""); }

}  // namespace PELK
