/*
 * The path helpers work on plain strings and accept both '/' and '\\' as separators. Existence,
 * folder and listing queries go through std::filesystem with error codes, so a failing query gives
 * false or an empty list instead of throwing. Resident memory is read from /proc.
 */
#include "platform/util/Util.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace PELK {

namespace fs = std::filesystem;

// "/a/b.tar.gz" gives folder "/a", name "b.tar" and ext "gz". A name whose only dot comes first,
// as ".lock", keeps the dot and has no ext. It always returns true.
bool Util::pathSplit(std::string path, std::string* folder, std::string* name, std::string* ext) {
    const size_t slash = path.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    // Keep the root of an absolute path ("/a" has the folder "/").
    if (dir.empty() && slash == 0) dir = path.substr(0, 1);
    const size_t dot = file.find_last_of('.');
    std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
    std::string extension = dot == std::string::npos || dot == 0 ? std::string() : file.substr(dot + 1);
    if (folder) *folder = dir;
    if (name) *name = stem;
    if (ext) *ext = extension;
    return true;
}

// "a/" and "/b" give "a/b", and "a" and "b" give "a" + preferred separator + "b". An empty side
// returns the other unchanged.
std::string Util::pathCombine(const std::string& first, const std::string& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    const bool firstEnds = first.back() == '/' || first.back() == '\\';
    const bool secondStarts = second.front() == '/' || second.front() == '\\';
    if (firstEnds && secondStarts) return first + second.substr(1);
    if (firstEnds || secondStarts) return first + second;
    return first + pathSeparator() + second;
}

std::string Util::pathSeparator() { return std::string(1, static_cast<char>(fs::path::preferred_separator)); }

bool Util::pathExist(const std::string& path) {
    std::error_code ec;
    // The error code absorbs failures, so a path whose status cannot be read reports false.
    return !path.empty() && fs::exists(fs::path(path), ec);
}

bool Util::pathIsFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(fs::path(path), ec);
}

bool Util::mkDirs(const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    fs::create_directories(fs::path(folder), ec);
    // Success is judged by whether a folder is there afterwards: an existing folder gives true,
    // and a file at that path gives false.
    return fs::is_directory(fs::path(folder), ec);
}

static std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::vector<std::string> Util::traversalFolder(const std::string& folder, const std::string& filter,
                                               bool foldersOnly) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec), end;
    // A missing or unreadable folder gives an empty list.
    if (ec) return out;
    const std::string wanted = lowered(filter);
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        // An entry whose type cannot be read is taken as no folder.
        const bool isDir = it->is_directory(ec);
        if (foldersOnly) {
            if (isDir) out.push_back(it->path().string());
            continue;
        }
        if (isDir) continue;
        std::string ext = it->path().extension().string();
        // extension() keeps the dot, so ".PNG" becomes "PNG", which is lowered to "png" and
        // matches the filter "png" or "PNG".
        if (!ext.empty()) ext = ext.substr(1);
        if (wanted.empty() || lowered(ext) == wanted) out.push_back(it->path().string());
    }
    // Directory iteration order is unspecified, so the byte-wise sort on full paths is what gives
    // a stable order.
    std::sort(out.begin(), out.end());
    return out;
}

std::string Util::UTF8_To_string(const std::string& utf8) { return utf8; }
std::string Util::string_To_UTF8(const std::string& local) { return local; }

void Util::replace(std::string& text, const std::string& from, const std::string& to) {
    // An empty `from` would match at every position without advancing.
    if (from.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Skipping past the inserted text keeps it from being searched again: replacing "a" by
        // "aa" in "aa" gives "aaaa" and stops.
        pos += to.size();
    }
}

uint64_t Util::GetMemorySize() {
    std::ifstream statm("/proc/self/statm");
    uint64_t sizePages = 0, residentPages = 0;
    // The first two fields of statm are the total and the resident size in pages; a failed read
    // gives 0.
    if (!(statm >> sizePages >> residentPages)) return 0;
    return residentPages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace PELK
