/*
 * Picks and builds the reader for an input path from a process-wide registry: one reader per
 * lower-case extension, plus one slot for folders. ply and obj are built in, and other libraries
 * add readers through registerReader and registerFolderReader. create checks, in order, that the
 * path exists, whether it is a folder, that it is a regular file, and then its extension.
 * installModelInputs routes the core's model-loading hook through create.
 */
#include "input/ModelInput.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

#include <glog/logging.h>

#include "core/Model.h"
#include "core/ModelInputHook.h"
#include "input/ModelInputObj.h"
#include "input/ModelInputPly.h"
#include "input/RegularFile.h"
#include "platform/util/Util.h"

namespace PELK {

namespace {

std::string lowerCase(std::string text) {
    // tolower gets an unsigned char value, because passing it a negative char is undefined.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct Registry {
    std::map<std::string, ModelInput::Creator> byExtension;
    ModelInput::Creator folder;
};

Registry& registry() {
    // A function-local static built on first use puts the built-in readers in place before any
    // registration adds to them or replaces them, whatever order static initialisers run in across
    // files.
    static Registry instance = [] {
        Registry r;
        r.byExtension["ply"] = [](const std::string& p) { return std::make_shared<ModelInputPly>(p); };
        r.byExtension["obj"] = [](const std::string& p) { return std::make_shared<ModelInputObj>(p); };
        return r;
    }();
    return instance;
}

}  // namespace

osg::BoundingBoxd ModelInput::getBound() { return osg::BoundingBoxd(); }

std::shared_ptr<ModelInput> ModelInput::create(std::string inputPath) {
    if (!Util::pathExist(inputPath)) {
        // A path that is there but cannot be followed (a link loop, a folder without search
        // permission) is not a missing file.
        struct stat info;
        // stat is asked again only to learn errno. An empty path, or a stat that now succeeds, is
        // reported as missing (ENOENT). ENOTDIR, where a component of the path is a file, also
        // counts as missing.
        const int failure = inputPath.empty() || ::stat(inputPath.c_str(), &info) == 0 ? ENOENT : errno;
        if (failure != ENOENT && failure != ENOTDIR)
            LOG(ERROR) << "input cannot be read:" << inputPath << " (" << std::strerror(failure) << ")";
        else
            LOG(ERROR) << "file not exist:" << inputPath;
        return nullptr;
    }
    const Registry& readers = registry();
    // Folders are tested before the regular-file check, which a folder would fail.
    if (Util::pathIsFolder(inputPath)) {
        if (!readers.folder) {
            LOG(ERROR) << "no tile-set folder reader for:" << inputPath;
            return nullptr;
        }
        return readers.folder(inputPath);
    }
    if (!isRegularFile(inputPath)) {
        LOG(ERROR) << "input is not a regular file:" << inputPath;
        return nullptr;
    }
    // The extension is only compared in lower case; the path itself keeps its case so that it
    // opens on a case-sensitive file system.
    const size_t dot = inputPath.find_last_of('.');
    // Without a dot the whole path is looked up, so "README" looks up "readme". A dot in a folder
    // name gives a key such as "v2/model" for "dir.v2/model", which matches no reader.
    const std::string extension = lowerCase(dot == std::string::npos ? inputPath : inputPath.substr(dot + 1));
    const auto it = readers.byExtension.find(extension);
    // An unknown extension or an empty creator gives null here without a log line.
    if (it == readers.byExtension.end() || !it->second) return nullptr;
    return it->second(inputPath);
}

void ModelInput::registerReader(const std::string& extension, Creator creator) {
    // The key is lower-cased so that create's lower-case lookup finds it, whatever case the caller
    // used.
    registry().byExtension[lowerCase(extension)] = std::move(creator);
}

void ModelInput::registerFolderReader(Creator creator) { registry().folder = std::move(creator); }

void installModelInputs() {
    ModelInputHook hook;
    // Each hook call builds a fresh reader, so load and getBound each open the input again. A path
    // with no reader makes load return false.
    hook.load = [](const std::string& path, Model& model) {
        const auto reader = ModelInput::create(path);
        return reader && reader->load(model);
    };
    hook.getBound = [](const std::string& path) {
        const auto reader = ModelInput::create(path);
        return reader ? reader->getBound() : osg::BoundingBoxd();
    };
    setModelInputHook(std::move(hook));
}

}  // namespace PELK
