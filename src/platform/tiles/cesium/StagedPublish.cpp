#include "platform/tiles/cesium/StagedPublish.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include <glog/logging.h>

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
