/*
 * Saves and loads the record of published files as a JSON object with a "files" and a "remove"
 * list of names. Writing goes through writeSyncedFile, so the record on disk is either its old
 * self or complete. Reading fetches the file under a size bound, then streams it through
 * RecordEvents. RecordEvents checks each name with isTileSetFile and appends it straight into the
 * caller's PublishRecord. A record that lacks either list, holds anything but strings in them, or
 * names any other file is refused, and the caller then gets an empty record.
 */
#include "platform/tiles/cesium/PublishRecord.h"

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/tiles/cesium/FolderWalk.h"
#include "platform/tiles/cesium/PublishJournal.h"

namespace PELK {
namespace Cesium {

namespace fs = std::filesystem;

namespace {

// Far above the record of a tile set of millions of files.
constexpr size_t kMaxRecordBytes = size_t(256) << 20;

// Collects the names of a record, {"files": [<text>, ...], "remove": [<text>, ...]}, as the parser
// meets them; other members are passed over. Stops at the first thing that does not fit.
class RecordEvents : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit RecordEvents(PublishRecord& record) : record(record) {}

    // Both lists must have been met, but empty lists are accepted, so {"files":[],"remove":[]} is
    // whole.
    bool whole() const { return hasFiles && hasRemove && reason.empty(); }
    std::string why() const { return reason.empty() ? "not a record of published files" : reason; }

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t& text) override {
        // Strings outside a list go to value(), so a bare string as the record or as the value of
        // "files" fails, while one under another key is passed over.
        if (depth != 2 || !list) return value();
        if (!isTileSetFile(text)) return fail("names a file that is not of the tile set: " + text);
        list->push_back(std::move(text));
        return true;
    }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    // Only the record's own keys choose a list; keys inside nested objects leave recordKey as it
    // is.
    bool key(string_t& name) override {
        if (depth == 1) recordKey = name;
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return fail("not a record of published files");
    }

private:
    // A repeated "files" or "remove" key picks the same list again, so its names are appended
    // after the first ones.
    std::vector<std::string>* named() const {
        return recordKey == "files" ? &record.files : recordKey == "remove" ? &record.remove : nullptr;
    }
    // Depth 0 takes the record (an object), 1 its members, 2 the names of a list.
    bool value() { return depth == 0 || (depth == 1 && named()) || (depth == 2 && list) ? fail("") : true; }
    bool open(bool array) {
        if (depth == 0 && array) return fail("");
        if (depth == 1 && named()) {
            if (!array) return fail("");
            // The list stays set until close() brings the depth back to 1, so every string at
            // depth 2 in between lands in it.
            list = named();
            (list == &record.files ? hasFiles : hasRemove) = true;
        } else if (depth == 2 && list) {
            // An array or object among a list's names fails.
            return fail("");
        }
        ++depth;
        return true;
    }
    bool close() {
        if (--depth == 1) list = nullptr;
        return true;
    }
    bool fail(const std::string& text) {
        // Only the first reason is kept, and an empty text stands for the generic one.
        if (reason.empty()) reason = text.empty() ? "not a record of published files" : text;
        return false;
    }

    PublishRecord& record;
    std::string reason;
    int depth = 0;
    std::string recordKey;
    std::vector<std::string>* list = nullptr;  // the list whose names are being read
    bool hasFiles = false, hasRemove = false;
};

}  // namespace

bool writePublishRecord(const fs::path& file, const PublishRecord& record, std::string& why) {
    const nlohmann::json text = {{"files", record.files}, {"remove", record.remove}};
    return writeSyncedFile(file, text.dump(), why);
}

bool readPublishRecord(const fs::path& file, PublishRecord& record, std::string& why) {
    // Cleared first, so every failing path, a failed read included, leaves an empty record.
    record = PublishRecord();
    const FileHandle folder = openFolder(file.parent_path());
    std::string bytes;
    if (!folder.valid()) {
        why = std::strerror(errno);
        return false;
    }
    if (!readRegularFile(folder.get(), file.filename().string(), kMaxRecordBytes, bytes, why)) return false;
    RecordEvents events(record);
    if (nlohmann::json::sax_parse(bytes, &events) && events.whole()) return true;
    why = events.why();
    // Names appended before the failure are dropped again.
    record = PublishRecord();
    return false;
}

}  // namespace Cesium
}  // namespace PELK
