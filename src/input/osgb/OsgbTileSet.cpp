/*
 * Reads a folder of OSGB tile folders into a Model, or only works out its bounding box. For each
 * tile folder, the root file's level-of-detail chain is walked with structure-only loads to pick
 * one file, and each picked file is then loaded in full and becomes one node under a new root.
 * Both the load and the bound first refuse an export's root folder whose tiles sit in its Data
 * folder. A mutex-guarded static set, shared by all calls, makes that refusal logged once per
 * folder.
 */
#include "input/osgb/OsgbTileSet.h"

#include <strings.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <unordered_set>

#include <glog/logging.h>

#include "core/Mesh.h"
#include "core/Model.h"
#include "core/ModelNode.h"
#include "core/Texture.h"
#include "input/osgb/OsgbFile.h"
#include "platform/util/InputWarning.h"
#include "platform/util/Util.h"

namespace PELK {

namespace {

// One spelling per file, so that "a/./b.osgb" and "a/b.osgb" count as the same chain member.
std::string chainKey(const std::string& path) {
    // weakly_canonical resolves the part of the path that exists, symlinks included; when it
    // fails, purely lexical normalisation still folds "a/./b.osgb" into "a/b.osgb".
    std::error_code ec;
    std::filesystem::path key = std::filesystem::weakly_canonical(std::filesystem::path(path), ec);
    if (ec) key = std::filesystem::path(path).lexically_normal();
    return key.string();
}

// Every file visited in this walk goes into passed, and depth is 0 at the tile root. Example:
// T.osgb names only A, and A names two children, so A is appended. If A can't be loaded, the
// recursive call appends nothing, so T.osgb is appended by the check at the end.
bool collectChain(const std::string& path, std::vector<std::string>& files, std::set<std::string>& passed, int depth) {
    passed.insert(chainKey(path));
    OsgbFile file;
    LoaderOptions structureOnly;
    structureOnly.structureOnly = true;
    // A file that can't be loaded appends nothing and returns false, but its key stays in passed.
    if (!file.load(path, structureOnly)) return false;
    // Zero or several children end the chain at this file.
    if (file.children.size() != 1) {
        files.push_back(path);
        return true;
    }
    const std::string& child = file.children.front().path;
    // Lets the check after the walk tell whether anything deeper was appended.
    const size_t before = files.size();
    // With maxLodChainDepth 64 the walk stops at depth 63, so at most 64 files of one chain are
    // loaded.
    if (passed.count(chainKey(child)))
        LOG_INPUT_WARNING << "child file chain loops, stopped at:" << path;
    else if (depth + 1 >= maxLodChainDepth)
        LOG_INPUT_WARNING << "child file chain too deep, stopped at:" << path;
    else
        collectChain(child, files, passed, depth + 1);
    // Covers a loop, a chain that is too deep and a child that failed to load: the naming file is
    // taken instead.
    if (files.size() == before) files.push_back(path);
    return true;
}

// Filesystem errors count as "not a tile folder".
bool isTileFolder(const std::string& folder) {
    std::error_code ec;
    return std::filesystem::is_regular_file(tileRootFile(folder), ec);
}

// Most exports hold their tile folders in "Data", beside metadata.xml: the Data folder of such a
// root folder, or empty when the folder has a tile folder of its own or no such Data folder.
std::string exportDataFolder(const std::vector<std::string>& subfolders) {
    // If any subfolder is already a tile folder, the input is a tile set and not an export root.
    for (const auto& folder : subfolders)
        if (isTileFolder(folder)) return {};
    for (const auto& folder : subfolders) {
        const std::string name = std::filesystem::path(folder).filename().string();
        // Matches exactly four letters, case-insensitively, so "Data" and "DATA" both count.
        if (name.size() != 4 || ::strncasecmp(name.c_str(), "data", 4) != 0) continue;
        // A Data folder counts only if at least one of its subfolders is a tile folder.
        for (const auto& tile : Util::traversalFolder(folder, "", true))
            if (isTileFolder(tile)) return folder;
    }
    return {};
}

// An export's root folder given for its Data folder is named once per folder, however often it is
// asked for its bound or its load.
bool isExportRoot(const std::string& folder, const std::vector<std::string>& subfolders) {
    const std::string data = exportDataFolder(subfolders);
    if (data.empty()) return false;
    static std::mutex mutex;
    static std::set<std::string> named;
    std::lock_guard<std::mutex> lock(mutex);
    // insert().second is true only the first time a folder's key is seen, so the ERROR appears
    // once per process even across the load and the bound.
    if (named.insert(chainKey(folder)).second)
        LOG(ERROR) << "osgb tile set has no tile folder (T/T.osgb):" << folder
                   << ", but it has a Data folder with tile folders: give " << data << " as the input";
    // True even when nothing is logged, so every call refuses the folder.
    return true;
}

}  // namespace

bool collectLodFiles(const std::string& path, std::vector<std::string>& files) {
    // A fresh set per call detects loops within one chain only; a file reached from two tiles is
    // appended twice.
    std::set<std::string> passed;
    return collectChain(path, files, passed, 0);
}

std::string tileRootFile(const std::string& tileFolder) {
    // The folder's whole last component: a tile folder name may hold a ".".
    std::string folder = tileFolder;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    // Trailing separators are trimmed first, but a lone "/" is kept. Example: "tiles/Tile_+001.a/"
    // gives "tiles/Tile_+001.a" joined with "Tile_+001.a.osgb".
    const size_t slash = folder.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    return Util::pathCombine(folder, name + ".osgb");
}

bool loadOsgbTileSet(const std::string& folder, Model& model) {
    const std::vector<std::string> tiles = Util::traversalFolder(folder, "", true);
    // Any folder input is read as a tile set, whatever its name ("x.obj" included).
    if (tiles.empty()) {
        // Returns before the root is replaced, leaving the model untouched.
        LOG(ERROR) << "osgb tile set has no tile folder (T/T.osgb):" << folder;
        return false;
    }
    if (isExportRoot(folder, tiles)) return false;
    // Created only after both refusals, which keeps the model unchanged on false.
    model.root = std::make_shared<ModelNode>();

    std::vector<std::string> chosen;
    // A tile whose root file can't be loaded contributes no file.
    for (const auto& tile : tiles) collectLodFiles(tileRootFile(tile), chosen);

    size_t dropped = 0;
    for (const auto& path : chosen) {
        OsgbFile file;
        // The result is not checked, so a node is added for each chosen path whatever load
        // returns.
        file.load(path, LoaderOptions());
        dropped += file.droppedTriangles;
        auto node = std::make_shared<ModelNode>();
        node->name = path;
        std::vector<std::shared_ptr<Texture>> textures;
        // Textures are de-duplicated by pointer within one file only; a texture shared by two
        // files is listed once per file.
        std::unordered_set<const Texture*> seen;
        for (const auto& mesh : file.meshes) {
            node->meshes.push_back(mesh);
            model.meshes.push_back(mesh);
            if (mesh->material && mesh->material->diffuseTexture &&
                seen.insert(mesh->material->diffuseTexture.get()).second)
                textures.push_back(mesh->material->diffuseTexture);
        }
        model.root->children.push_back(node);
        model.textures.insert(model.textures.end(), textures.begin(), textures.end());
    }
    if (dropped > 0)
        LOG_INPUT_WARNING << "osgb triangles with an index out of range or a non-finite vertex dropped:" << dropped
                          << " folder:" << folder;
    // Still true: the folder was a tile set, even if it gave nothing.
    if (model.meshes.empty()) LOG(ERROR) << "osgb tile set has no mesh:" << folder;
    return true;
}

osg::BoundingBoxd osgbTileSetBound(const std::string& folder) {
    osg::BoundingBoxd box;
    const std::vector<std::string> tiles = Util::traversalFolder(folder, "", true);
    // isExportRoot logs as for the load; an empty folder is not an export root and falls through
    // to the ERROR below.
    if (isExportRoot(folder, tiles)) return box;
    for (const auto& tile : tiles) {
        OsgbFile file;
        // Only tile root files are read, not their chains; unreadable ones are skipped.
        if (!file.load(tileRootFile(tile), LoaderOptions())) continue;
        for (const auto& mesh : file.meshes)
            if (mesh->bound.valid()) box.expandBy(mesh->bound);
    }
    if (!box.valid()) LOG(ERROR) << "osgb bounding box not read:" << folder << " no tile root file gave a mesh";
    return box;
}

}  // namespace PELK
