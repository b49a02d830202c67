#include "platform/tiles/cesium/StagedPublish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <set>

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include "platform/tiles/cesium/FolderWalk.h"
#include "platform/tiles/cesium/PublishJournal.h"

namespace PELK {
namespace Cesium {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& file) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(file, ec));
}

// Whether `file` lies below `root` with nothing but folders on the way and is not a folder itself.
WalkResult lookUp(int root, const std::string& file) {
    std::string leaf;
    WalkResult result;
    openParent(root, file, leaf, result);
    return result;
}

// A file cannot be put or taken there: a link or a file on the way, or a folder at its place.
bool inTheWay(WalkResult found) { return found == WalkResult::Blocked || found == WalkResult::Folder; }

// Removes the folders of `file` that a roll-back left empty, deepest first; stops at the first
// that holds anything (or is not a plain folder).
void removeEmptyFolders(int root, std::string file) {
    for (size_t slash = file.rfind('/'); slash != std::string::npos && slash > 0; slash = file.rfind('/')) {
        file.resize(slash);
        std::string leaf;
        WalkResult result;
        const FileHandle parent = openParent(root, file, leaf, result);
        if (result != WalkResult::Folder || ::unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR) != 0) return;
    }
}

// Puts every replaced file back and takes out the files the publish added, last move first. An
// entry whose way passes a link is not followed: it goes to `notFollowed`. False (after an ERROR
// line) when a replaced file cannot be put back.
bool rollBack(const fs::path& folder, const std::vector<PublishEntry>& entries, const MoveFile& move,
              std::vector<std::string>& notFollowed) {
    const fs::path replaced = folder / kReplacedFolder;
    const FileHandle root = openFolder(folder);
    WalkResult savesFound;
    const FileHandle saves = openFolderBelow(root.get(), kReplacedFolder, savesFound);
    bool ok = true;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const fs::path target = folder / entry->file;
        const fs::path saved = replaced / entry->file;
        std::string leaf;
        WalkResult found;
        const FileHandle parent = openParent(root.get(), entry->file, leaf, found);
        const WalkResult save = saves.valid()                       ? lookUp(saves.get(), entry->file)
                                : savesFound == WalkResult::Missing ? WalkResult::Missing
                                                                    : WalkResult::Blocked;
        if (inTheWay(found) || inTheWay(save)) {
            notFollowed.push_back(entry->file);
            continue;
        }
        std::error_code ec;
        if (save == WalkResult::Found) {
            move(saved, target, ec);
            if (ec) {
                LOG(ERROR) << "tiles output: cannot put back replaced file:" << target.string() << " " << ec.message();
                ok = false;
            }
        } else if (!entry->replaces) {
            // The folder had no such file when the journal was written, and the lock kept others out.
            if (found == WalkResult::Found && ::unlinkat(parent.get(), leaf.c_str(), 0) != 0)
                LOG(WARNING) << "tiles output: cannot remove file of an abandoned publish:" << target.string() << " "
                             << std::strerror(errno);
            else
                removeEmptyFolders(root.get(), entry->file);
        }
    }
    return ok;
}

// Whether the publish got as far as its last move: then the new set is whole in the folder.
bool lastFileMoved(const fs::path& folder, const std::vector<PublishEntry>& entries) {
    if (entries.empty()) return true;
    const PublishEntry& last = entries.back();
    const FileHandle root = openFolder(folder);
    return lookUp(root.get(), last.file) == WalkResult::Found &&
           (!last.replaces || lookUp(root.get(), std::string(kReplacedFolder) + "/" + last.file) == WalkResult::Found);
}

// Drops the journal, which ends the publish, then the replaced files.
void closePublish(const fs::path& folder) {
    std::error_code ec;
    fs::remove(folder / kPublishJournal, ec);
    if (ec)
        LOG(WARNING) << "tiles output: cannot remove publish journal:" << (folder / kPublishJournal).string() << " "
                     << ec.message();
    syncFolder(folder);
    fs::remove_all(folder / kReplacedFolder, ec);
    if (ec) LOG(WARNING) << "tiles output: cannot remove replaced files:" << ec.message();
}

// Moves a work file that cannot be used out of the way without following it: a file or folder
// goes aside (it may hold what a person needs to mend the folder by hand), a link or anything
// else is removed. What became of it, or empty when neither worked.
std::string putAside(const fs::path& file) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    if (fs::is_regular_file(status) || fs::is_directory(status)) {
        fs::path aside = file;
        aside += kAsideSuffix;
        fs::remove_all(aside, ec);
        if (!ec) fs::rename(file, aside, ec);
        if (!ec) return "put aside as " + aside.string();
    }
    fs::remove_all(file, ec);
    return ec ? std::string() : "removed " + file.string();
}

// A tile-set document is read as an input: a regular file of bounded size, through no link.
constexpr size_t kMaxTileSetBytes = size_t(256) << 20;
constexpr const char* kIndexFile = "tileset.json";

// Collects the content uris of a tile-set document as the parser meets them ("uri", or "url" of
// older sets, in a tile's "content"), without holding a tree of the document.
class ContentUris : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<std::string> uris;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t& text) override {
        if (!opened.empty() && opened.back() == "content" && (lastKey == "uri" || lastKey == "url"))
            uris.push_back(std::move(text));
        return true;
    }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool key(string_t& name) override {
        lastKey = name;
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // The key each open container stands under (empty for an array item).
    bool open() {
        opened.push_back(lastKey);
        lastKey.clear();
        return true;
    }
    bool close() {
        if (!opened.empty()) opened.pop_back();
        lastKey.clear();
        return true;
    }
    std::vector<std::string> opened;
    std::string lastKey;
};

// The file a content uri of the document `document` names, relative to the tile-set folder; empty
// when it lies outside the folder, is not a plain relative path, or is not of the tile set's kinds.
std::string contentFile(const std::string& document, const std::string& uri) {
    if (uri.empty() || uri.front() == '/' || uri.find_first_of(":?#%\\") != std::string::npos) return std::string();
    std::vector<std::string> parts;
    const size_t slash = document.rfind('/');
    const std::string path = (slash == std::string::npos ? std::string() : document.substr(0, slash + 1)) + uri;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return std::string();
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string file;
    for (const std::string& part : parts) file += (file.empty() ? "" : "/") + part;
    return isTileSetFile(file) ? file : std::string();
}

// Every file the tile set in the folder refers to: tileset.json, the external tile sets it reaches
// and their contents, each document read as an input below the folder. False, with the reason in
// `why`, when tileset.json or a document it names cannot be read; `files` then holds what was found.
bool tileSetFiles(int root, std::set<std::string>& files, std::string& why) {
    files.clear();
    std::deque<std::string> documents{kIndexFile};
    files.insert(kIndexFile);
    bool whole = true;
    for (; !documents.empty(); documents.pop_front()) {
        const std::string& document = documents.front();
        std::string leaf, bytes, reason;
        WalkResult found;
        const FileHandle parent = openParent(root, document, leaf, found);
        if (found != WalkResult::Found)
            reason = found == WalkResult::Missing ? "missing" : "not reached without a link";
        ContentUris events;
        if (reason.empty() && readRegularFile(parent.get(), leaf, kMaxTileSetBytes, bytes, reason) &&
            !nlohmann::json::sax_parse(bytes, &events))
            reason = "not JSON";
        if (!reason.empty()) {
            if (whole) why = document + " " + reason;
            whole = false;
            continue;
        }
        for (const std::string& uri : events.uris) {
            const std::string file = contentFile(document, uri);
            if (file.empty() || !files.insert(file).second) continue;
            if (file.size() > 5 && file.compare(file.size() - 5, 5, ".json") == 0) documents.push_back(file);
        }
    }
    return whole;
}

// Removes the files of the folder's earlier set that the new set does not have: only regular files
// reached through no link. The folders they leave empty go with them.
void removeEarlierFiles(int root, const fs::path& folder, const std::set<std::string>& earlier,
                        const std::vector<PublishEntry>& published) {
    std::set<std::string> now;
    std::string why;
    if (!tileSetFiles(root, now, why)) {
        LOG(WARNING) << "tiles output: the new tile set cannot be read back, files of the earlier set are kept:" << why;
        return;
    }
    for (const PublishEntry& entry : published) now.insert(entry.file);
    size_t removed = 0, kept = 0;
    std::string firstKept;
    for (const std::string& file : earlier) {
        if (now.count(file)) continue;
        std::string leaf;
        WalkResult found;
        const FileHandle parent = openParent(root, file, leaf, found);
        if (found == WalkResult::Missing) continue;
        struct stat info;
        const bool regular = found == WalkResult::Found &&
                             ::fstatat(parent.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISREG(info.st_mode);
        if (regular && ::unlinkat(parent.get(), leaf.c_str(), 0) == 0) {
            ++removed;
            removeEmptyFolders(root, file);
        } else if (++kept == 1) {
            firstKept = file;
        }
    }
    if (removed > 0) {
        syncFolder(folder);
        LOG(INFO) << "tiles output: removed the earlier tile set's files that the new set lacks:" << removed;
    }
    if (kept > 0)
        LOG(WARNING) << "tiles output: " << kept
                     << " files of the earlier tile set not removed, a link or not a file on the way, first:"
                     << (folder / firstKept).string();
}

}  // namespace

void renameFile(const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); }

bool publishFiles(const fs::path& folder, const fs::path& staging, const std::vector<fs::path>& files,
                  const MoveFile& move) {
    const fs::path replaced = folder / kReplacedFolder;
    std::error_code ec;
    // Left by a publish that ended after its journal was removed.
    fs::remove_all(replaced, ec);
    if (ec) {
        LOG(ERROR) << "tiles output: cannot clear folder of replaced files:" << replaced.string() << " " << ec.message();
        return false;
    }
    // Refused before anything moves: what the journal cannot name, or a later run could not reach
    // without following a link, could not be rolled back.
    const FileHandle root = openFolder(folder);
    if (!root.valid()) {
        LOG(ERROR) << "tiles output: cannot open folder:" << folder.string() << " " << std::strerror(errno);
        return false;
    }
    std::vector<PublishEntry> entries;
    for (const fs::path& file : files) {
        const std::string name = file.generic_string();
        const WalkResult found = lookUp(root.get(), name);
        if (!isTileSetFile(name) || inTheWay(found)) {
            LOG(ERROR) << "tiles output: cannot replace:" << (folder / file).string() << " "
                       << (!isTileSetFile(name) ? "not a file of the tile set"
                                                : "a link, a file or a folder is in the way");
            return false;
        }
        entries.push_back({name, found == WalkResult::Found});
    }
    // The earlier set's files, read before it is replaced, to remove those the new set lacks.
    std::set<std::string> earlier;
    std::string unread;
    const bool earlierRead =
        lookUp(root.get(), kIndexFile) == WalkResult::Missing || tileSetFiles(root.get(), earlier, unread);
    if (!earlierRead)
        LOG(WARNING) << "tiles output: the earlier tile set cannot be read, its files that the new set lacks are kept:"
                     << (folder / unread).string();
    if (!writePublishJournal(folder / kPublishJournal, entries)) return false;

    std::set<fs::path> touched;
    for (const PublishEntry& entry : entries) {
        const fs::path target = folder / entry.file;
        const fs::path saved = replaced / entry.file;
        fs::create_directories(target.parent_path(), ec);
        if (!ec && entry.replaces) {
            fs::create_directories(saved.parent_path(), ec);
            if (!ec) move(target, saved, ec);
            touched.insert(saved.parent_path());
        }
        if (!ec) move(staging / entry.file, target, ec);
        touched.insert(target.parent_path());
        if (ec) {
            LOG(ERROR) << "tiles output: cannot move staged file:" << entry.file << " " << ec.message();
            std::vector<std::string> notFollowed;  // none: every way was checked above
            if (rollBack(folder, entries, move, notFollowed)) {
                LOG(ERROR) << "tiles output: publish abandoned, the earlier tile set is restored in:" << folder.string();
                closePublish(folder);
            } else {
                LOG(ERROR) << "tiles output: publish abandoned, the earlier tile set is not whole yet; the next run "
                              "retries from the journal:"
                           << (folder / kPublishJournal).string();
            }
            return false;
        }
    }
    // The moves reach the disk before the journal's removal can.
    for (const fs::path& changed : touched) syncFolder(changed);
    closePublish(folder);
    // After the publish, so that a crash before or during it leaves the new set whole.
    if (earlierRead) removeEarlierFiles(root.get(), folder, earlier, entries);
    return true;
}

bool settlePublish(const fs::path& folder, const MoveFile& move) {
    const fs::path journal = folder / kPublishJournal;
    const fs::path replaced = folder / kReplacedFolder;
    std::error_code ec;
    fs::path unfinished = journal;
    unfinished += ".tmp";
    fs::remove_all(unfinished, ec);  // a journal still being written: no move had started
    const fs::file_status savesStatus = fs::symlink_status(replaced, ec);
    const bool saves = fs::exists(savesStatus);
    if (!present(journal)) {
        // Left by a publish that ended after its journal was removed.
        if (saves) {
            fs::remove_all(replaced, ec);
            if (!fs::is_directory(savesStatus))
                LOG(WARNING) << "tiles output: removed, not a folder:" << replaced.string();
        }
        return true;
    }
    std::vector<PublishEntry> entries;
    std::string why;
    bool usable = readPublishJournal(journal, entries, &why);
    if (usable && saves && !fs::is_directory(savesStatus)) {
        usable = false;
        why = replaced.string() + " is not a folder";
    }
    if (!usable) {
        // Without a record to trust, what moved cannot be told: the folder stays as it is.
        const std::string journalFate = putAside(journal);
        const std::string savesFate = saves ? putAside(replaced) : "none";
        LOG(WARNING) << "tiles output: publish journal unusable, the tile set is left as it is:" << journal.string()
                     << " (" << why << "); journal: " << (journalFate.empty() ? "left" : journalFate)
                     << "; replaced files: " << (savesFate.empty() ? "left" : savesFate);
        if (journalFate.empty() || savesFate.empty()) {
            LOG(ERROR) << "tiles output: cannot clear the unusable publish journal in:" << folder.string();
            return false;
        }
        syncFolder(folder);
        return true;
    }
    std::vector<std::string> notFollowed;
    if (lastFileMoved(folder, entries)) {
        LOG(WARNING) << "tiles output: completing the publish an earlier run left in:" << folder.string();
    } else {
        LOG(WARNING) << "tiles output: rolling back the publish an earlier run left unfinished in:" << folder.string();
        if (!rollBack(folder, entries, move, notFollowed)) {
            LOG(ERROR) << "tiles output: the earlier tile set cannot be restored in:" << folder.string();
            return false;
        }
    }
    if (notFollowed.empty()) {
        closePublish(folder);
        return true;
    }
    // What could not be put back stays for a person to look at.
    std::error_code removed;
    fs::remove(journal, removed);
    const std::string savesFate = present(replaced) ? putAside(replaced) : "none";
    LOG(WARNING) << "tiles output: " << notFollowed.size()
                 << " files of the publish journal not followed, a link or a folder is on the way, first:"
                 << notFollowed.front() << "; replaced files: " << (savesFate.empty() ? "left" : savesFate);
    syncFolder(folder);
    return true;
}

}  // namespace Cesium
}  // namespace PELK
