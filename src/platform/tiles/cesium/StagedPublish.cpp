#include "platform/tiles/cesium/StagedPublish.h"

#include <set>

#include <glog/logging.h>

#include "platform/tiles/cesium/PublishJournal.h"

namespace PELK {
namespace Cesium {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& file) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(file, ec));
}

// Removes the folders of `file` up to `folder` that a roll-back left empty.
void removeEmptyFolders(fs::path from, const fs::path& folder) {
    std::error_code ec;
    while (from != folder && from.has_relative_path() && from.string().size() > folder.string().size()) {
        if (!fs::is_empty(from, ec) || ec || !fs::remove(from, ec)) return;
        from = from.parent_path();
    }
}

// Puts every replaced file back and takes out the files the publish added, last move first.
// False (after an ERROR line) when a replaced file cannot be put back.
bool rollBack(const fs::path& folder, const std::vector<PublishEntry>& entries, const MoveFile& move) {
    const fs::path replaced = folder / kReplacedFolder;
    bool ok = true;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const fs::path target = folder / entry->file;
        const fs::path saved = replaced / entry->file;
        std::error_code ec;
        if (present(saved)) {
            move(saved, target, ec);
            if (ec) {
                LOG(ERROR) << "tiles output: cannot put back replaced file:" << target.string() << " " << ec.message();
                ok = false;
            }
        } else if (!entry->replaces) {
            // The folder had no such file when the journal was written, and the lock kept others out.
            if (present(target)) fs::remove(target, ec);
            if (ec)
                LOG(WARNING) << "tiles output: cannot remove file of an abandoned publish:" << target.string() << " "
                             << ec.message();
            else
                removeEmptyFolders(target.parent_path(), folder);
        }
    }
    return ok;
}

// Every file in the replaced folder, to be put back when the journal cannot be read.
std::vector<PublishEntry> replacedFiles(const fs::path& folder) {
    std::vector<PublishEntry> entries;
    const fs::path replaced = folder / kReplacedFolder;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(replaced, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec)) entries.push_back({fs::relative(it->path(), replaced, ec).generic_string(), true});
    return entries;
}

// Whether the publish got as far as its last move: then the new set is whole in the folder.
bool lastFileMoved(const fs::path& folder, const std::vector<PublishEntry>& entries) {
    if (entries.empty()) return true;
    const PublishEntry& last = entries.back();
    return present(folder / last.file) && (!last.replaces || present(folder / kReplacedFolder / last.file));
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
    std::vector<PublishEntry> entries;
    for (const fs::path& file : files) {
        const fs::file_status status = fs::symlink_status(folder / file, ec);
        if (status.type() == fs::file_type::not_found) ec.clear();
        if (ec || fs::is_directory(status)) {
            LOG(ERROR) << "tiles output: cannot replace:" << (folder / file).string() << " "
                       << (ec ? ec.message() : std::string("a folder is in the way"));
            return false;
        }
        entries.push_back({file.generic_string(), fs::exists(status)});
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
            if (rollBack(folder, entries, move)) {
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
    std::error_code ec;
    fs::path unfinished = journal;
    unfinished += ".tmp";
    fs::remove(unfinished, ec);  // a journal still being written: no move had started
    if (!present(journal)) {
        if (present(folder / kReplacedFolder)) fs::remove_all(folder / kReplacedFolder, ec);
        return true;
    }
    std::vector<PublishEntry> entries;
    const bool readable = readPublishJournal(journal, entries);
    if (readable && lastFileMoved(folder, entries)) {
        LOG(WARNING) << "tiles output: completing the publish an earlier run left in:" << folder.string();
    } else {
        // Without a readable journal, putting back every replaced file still gives the earlier set.
        if (!readable) entries = replacedFiles(folder);
        LOG(WARNING) << "tiles output: rolling back the publish an earlier run left unfinished in:" << folder.string();
        if (!rollBack(folder, entries, move)) {
            LOG(ERROR) << "tiles output: the earlier tile set cannot be restored in:" << folder.string();
            return false;
        }
    }
    closePublish(folder);
    return true;
}

}  // namespace Cesium
}  // namespace PELK
