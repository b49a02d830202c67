#include "platform/tiles/cesium/StagedPublish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <glog/logging.h>

#include "platform/tiles/cesium/FolderWalk.h"
#include "platform/tiles/cesium/PublishJournal.h"
#include "platform/tiles/cesium/PublishRecord.h"
#include "platform/tiles/cesium/TileSetFiles.h"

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

// Whether `leaf` in `folder` is a regular file (not a link to one).
bool regularAt(int folder, const std::string& leaf) {
    struct stat info;
    return ::fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// Puts every replaced file back and takes out the files the publish added, last move first. An
// entry whose way passes a link is not followed: it goes to `notFollowed`. False (after an ERROR
// line) when a replaced file cannot be put back.
bool rollBack(const fs::path& folder, const std::vector<PublishEntry>& entries, const MoveFile& move,
              std::vector<std::string>& notFollowed) {
    const FileHandle root = openFolder(folder);
    WalkResult savesFound;
    const FileHandle saves = openFolderBelow(root.get(), kReplacedFolder, savesFound);
    bool ok = true;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const fs::path target = folder / entry->file;
        std::string leaf, savedLeaf;
        WalkResult found;
        FileHandle parent = openParent(root.get(), entry->file, leaf, found);
        WalkResult save = savesFound == WalkResult::Missing ? WalkResult::Missing : WalkResult::Blocked;
        FileHandle savedParent;
        if (saves.valid()) savedParent = openParent(saves.get(), entry->file, savedLeaf, save);
        if (inTheWay(found) || inTheWay(save)) {
            notFollowed.push_back(entry->file);
            continue;
        }
        if (save == WalkResult::Found) {
            std::string why;
            // Its folder may have gone with the files a failed publish added.
            if (!parent.valid()) parent = makeParent(root.get(), entry->file, leaf, why);
            std::error_code ec;
            if (parent.valid()) move(savedParent.get(), savedLeaf, parent.get(), leaf, ec);
            if (!parent.valid() || ec) {
                LOG(ERROR) << "tiles output: cannot put back replaced file:" << target.string() << " "
                           << (ec ? ec.message() : why);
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

constexpr const char* kIndexFile = "tileset.json";

// The folder's record of published files; empty when there is none. One that cannot be used is
// put aside with a WARNING: the files it named are then kept. Whether a usable record was read.
bool loadRecord(const fs::path& folder, PublishRecord& record) {
    record = PublishRecord();
    const fs::path file = folder / kPublishRecord;
    if (!present(file)) return false;
    std::string why;
    if (readPublishRecord(file, record, why)) return true;
    const std::string fate = putAside(file);
    LOG(WARNING) << "tiles output: record of published files unusable, no earlier file is removed:" << file.string()
                 << " (" << why << "); " << (fate.empty() ? "left" : fate);
    return false;
}

// Records `published` as the folder's set. Of what `record` names that the new set lacks, the files
// the new set's index still refers to (tiles a run skipped keep an earlier run's file) stay on it;
// the rest is to be removed. All of it stays when that index cannot be read. `record` becomes what
// was written; false with the reason in `why`.
bool recordPublish(const fs::path& folder, const std::vector<PublishEntry>& published, PublishRecord& record,
                   std::string& why) {
    std::set<std::string> now, gone;
    for (const PublishEntry& entry : published) now.insert(entry.file);
    for (const auto* names : {&record.files, &record.remove})
        for (const std::string& file : *names)
            if (!now.count(file)) gone.insert(file);
    if (!gone.empty()) {
        std::set<std::string> named;
        std::string unread;
        const FileHandle root = openFolder(folder);
        const bool read = tileSetFiles(root.get(), named, unread);
        if (!read)
            LOG(WARNING) << "tiles output: the new tile set cannot be read back, files of the earlier set are kept:"
                         << (folder / unread).string();
        for (auto file = gone.begin(); file != gone.end();)
            if (!read || named.count(*file)) {
                now.insert(*file);
                file = gone.erase(file);
            } else {
                ++file;
            }
    }
    PublishRecord next{{now.begin(), now.end()}, {gone.begin(), gone.end()}};
    if (!writePublishRecord(folder / kPublishRecord, next, why)) return false;
    record = std::move(next);
    return true;
}

// Removes the files the record lists for removal: only regular files reached through no link. The
// folders they leave empty go with them. The record keeps them until every one is done, so that a
// removal cut short is finished by the next run.
void finishRemovals(const fs::path& folder, PublishRecord& record) {
    if (record.remove.empty()) return;
    const FileHandle root = openFolder(folder);
    size_t removed = 0, kept = 0;
    std::string firstKept;
    std::set<fs::path> changed{folder};
    for (const std::string& file : record.remove) {
        std::string leaf;
        WalkResult found;
        const FileHandle parent = openParent(root.get(), file, leaf, found);
        if (found == WalkResult::Missing) continue;
        const bool regular = found == WalkResult::Found && regularAt(parent.get(), leaf);
        if (regular && ::unlinkat(parent.get(), leaf.c_str(), 0) == 0) {
            ++removed;
            removeEmptyFolders(root.get(), file);
            for (fs::path up = fs::path(file).parent_path(); !up.empty(); up = up.parent_path())
                changed.insert(folder / up);
        } else if (++kept == 1) {
            firstKept = file;
        }
    }
    // The removals reach the disk before the record that no longer lists them.
    for (const fs::path& each : changed) syncFolder(each);
    if (removed > 0)
        LOG(INFO) << "tiles output: removed the earlier tile set's files that the new set lacks:" << removed;
    if (kept > 0)
        LOG(WARNING) << "tiles output: " << kept
                     << " files of the earlier tile set not removed, a link or not a file on the way, first:"
                     << (folder / firstKept).string();
    record.remove.clear();
    std::string why;
    if (!writePublishRecord(folder / kPublishRecord, record, why))
        LOG(WARNING) << "tiles output: cannot update the record of published files, the next run removes again:"
                     << (folder / kPublishRecord).string() << " " << why;
}

// Takes the moves of a publish back after a failure; false (after the ERROR lines) either way.
bool abandonPublish(const fs::path& folder, const std::vector<PublishEntry>& entries, const MoveFile& move) {
    std::vector<std::string> notFollowed;  // none: every way was checked before the moves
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

}  // namespace

void renameFile(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                std::error_code& ec) {
    ec.clear();
    if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) != 0)
        ec = std::error_code(errno, std::generic_category());
}

bool publishFiles(const fs::path& folder, const std::string& staging, const std::vector<std::string>& files,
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
    for (const std::string& name : files) {
        const WalkResult found = lookUp(root.get(), name);
        if (!isTileSetFile(name) || inTheWay(found)) {
            LOG(ERROR) << "tiles output: cannot replace:" << (folder / name).string() << " "
                       << (!isTileSetFile(name) ? "not a file of the tile set"
                                                : "a link, a file or a folder is in the way");
            return false;
        }
        entries.push_back({name, found == WalkResult::Found});
    }
    PublishRecord record;
    const bool recorded = loadRecord(folder, record);
    if (!recorded && lookUp(root.get(), kIndexFile) == WalkResult::Found)
        LOG(INFO) << "tiles output: no record of the files published into the folder before, none of its files "
                     "is removed:"
                  << folder.string();
    if (!writePublishJournal(folder / kPublishJournal, entries)) return false;

    std::set<fs::path> touched;
    for (const PublishEntry& entry : entries) {
        std::string leaf, savedLeaf, stagedLeaf, why;
        WalkResult found = WalkResult::Blocked;
        std::error_code moved;
        const FileHandle target = makeParent(root.get(), entry.file, leaf, why);
        FileHandle saved;
        if (target.valid() && entry.replaces) {
            saved = makeParent(root.get(), std::string(kReplacedFolder) + "/" + entry.file, savedLeaf, why);
            if (saved.valid()) move(target.get(), leaf, saved.get(), savedLeaf, moved);
            if (moved) why = moved.message();
            touched.insert((replaced / entry.file).parent_path());
        }
        // Walked from the folder for each file, so that a staging folder swapped meanwhile is not passed.
        const FileHandle staged =
            why.empty() ? openParent(root.get(), staging + "/" + entry.file, stagedLeaf, found) : FileHandle();
        if (why.empty() && (found != WalkResult::Found || !regularAt(staged.get(), stagedLeaf)))
            why = "not a staged file reached without a link";
        if (why.empty()) move(staged.get(), stagedLeaf, target.get(), leaf, moved);
        if (moved) why = moved.message();
        touched.insert((folder / entry.file).parent_path());
        if (!why.empty()) {
            LOG(ERROR) << "tiles output: cannot move staged file:" << entry.file << " " << why;
            return abandonPublish(folder, entries, move);
        }
    }
    // The moves reach the disk before the record and the journal's removal can.
    for (const fs::path& changed : touched) syncFolder(changed);
    const PublishRecord earlier = record;
    std::string why;
    if (!recordPublish(folder, entries, record, why)) {
        LOG(ERROR) << "tiles output: cannot record the published files:" << (folder / kPublishRecord).string() << " "
                   << why;
        // The earlier record describes the set the roll-back restores.
        if (recorded)
            writePublishRecord(folder / kPublishRecord, earlier, why);
        else
            ::unlink((folder / kPublishRecord).c_str());
        return abandonPublish(folder, entries, move);
    }
    closePublish(folder);
    // After the publish, so that a crash before or during it leaves the new set whole.
    finishRemovals(folder, record);
    return true;
}

namespace {

// Settles the journal a publish left (settlePublish); a publish rolled forward is recorded in `record`.
bool settleJournal(const fs::path& folder, const MoveFile& move, PublishRecord& record) {
    const fs::path journal = folder / kPublishJournal;
    const fs::path replaced = folder / kReplacedFolder;
    std::error_code ec;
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
        if (!recordPublish(folder, entries, record, why)) {
            LOG(ERROR) << "tiles output: cannot record the published files:" << (folder / kPublishRecord).string()
                       << " " << why;
            return false;
        }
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

}  // namespace

bool settlePublish(const fs::path& folder, const MoveFile& move) {
    std::error_code ec;
    // A journal still being written (no move had started), or a record.
    for (const char* name : {kPublishJournal, kPublishRecord}) {
        fs::path unfinished = folder / name;
        unfinished += ".tmp";
        fs::remove_all(unfinished, ec);
    }
    PublishRecord record;
    loadRecord(folder, record);
    if (!settleJournal(folder, move, record)) return false;
    finishRemovals(folder, record);
    return true;
}

}  // namespace Cesium
}  // namespace PELK
