/*
 * Loads one OSGB scene file into an OsgbFile: osgDB reads it, then LoaderVisitor walks the result.
 * The path itself is checked before reading. A read callback screens every further file the scene
 * asks for, refusing URLs and names that resolve to a pipe or device. In a structure-only read the
 * callback returns empty images for external ones. The read options are copied from the registry's
 * defaults, and only the callback is replaced.
 */
#include "input/osgb/OsgbFile.h"

#include <filesystem>

#include <glog/logging.h>
#include <osg/Image>
#include <osgDB/Callbacks>
#include <osgDB/FileUtils>
#include <osgDB/Options>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include "core/Mesh.h"
#include "input/osgb/LoaderVisitor.h"
#include "platform/util/Util.h"

namespace PELK {

namespace {

// A pipe or a device would block the read or never end; a missing file is osgDB's to report.
bool notRegular(const std::string& path) {
    // The error_code form does not throw. A status that can't be determined does not count as
    // existing, so such a path is passed on for osgDB to report.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

// Reads that a scene file triggers (external images, proxy nodes) go through here: nothing is
// fetched from a URL or read from a pipe or a device, and a structure-only read leaves external
// images unread.
class GuardedReads : public osgDB::ReadFileCallback {
public:
    explicit GuardedReads(bool images) : images_(images) {}

    osgDB::ReaderWriter::ReadResult readImage(const std::string& name, const osgDB::Options* options) override {
        // URLs are refused before the structure-only shortcut, so they are refused in every read.
        if (remote(name)) return osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED;
        // An empty stand-in: nothing is decoded, and the scene reader has no failure to report.
        if (!images_) return osgDB::ReaderWriter::ReadResult(new osg::Image);
        if (refused(name, options)) return osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED;
        // The base callback performs the registry's usual image read.
        return osgDB::ReadFileCallback::readImage(name, options);
    }
    osgDB::ReaderWriter::ReadResult readNode(const std::string& name, const osgDB::Options* options) override {
        if (refused(name, options)) return osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED;
        return osgDB::ReadFileCallback::readNode(name, options);
    }
    osgDB::ReaderWriter::ReadResult readObject(const std::string& name, const osgDB::Options* options) override {
        if (refused(name, options)) return osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED;
        return osgDB::ReadFileCallback::readObject(name, options);
    }
    osgDB::ReaderWriter::ReadResult readHeightField(const std::string& name, const osgDB::Options* options) override {
        if (refused(name, options)) return osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED;
        return osgDB::ReadFileCallback::readHeightField(name, options);
    }
    osgDB::ReaderWriter::ReadResult readShader(const std::string& name, const osgDB::Options* options) override {
        if (refused(name, options)) return osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED;
        return osgDB::ReadFileCallback::readShader(name, options);
    }
    osgDB::ReaderWriter::ReadResult readScript(const std::string& name, const osgDB::Options* options) override {
        if (refused(name, options)) return osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED;
        return osgDB::ReadFileCallback::readScript(name, options);
    }
    osgDB::ReaderWriter::ReadResult openArchive(const std::string& name, osgDB::ReaderWriter::ArchiveStatus status,
                                                unsigned int blockSize, const osgDB::Options* options) override {
        if (refused(name, options)) return osgDB::ReaderWriter::ReadResult::FILE_NOT_HANDLED;
        return osgDB::ReadFileCallback::openArchive(name, status, blockSize, options);
    }

private:
    // Any name containing "://" is treated as remote.
    static bool remote(const std::string& name) { return name.find("://") != std::string::npos; }
    // A file named in the scene that is a pipe or a device.
    static bool refused(const std::string& name, const osgDB::Options* options) {
        if (remote(name)) return true;
        // The name is resolved through the options' search paths. A name that is not found is
        // passed on so that the normal read reports it.
        const std::string found = osgDB::findDataFile(name, options);
        if (found.empty() || !notRegular(found)) return false;
        LOG(ERROR) << "osg file not read:" << found << " (not a regular file)";
        return true;
    }
    bool images_;
};

osg::ref_ptr<osgDB::Options> readOptions(const LoaderOptions& options) {
    const osgDB::Options* defaults = osgDB::Registry::instance()->getOptions();
    // The registry's default options are copied, so settings made there still apply. The callback
    // set below replaces theirs.
    osg::ref_ptr<osgDB::Options> result = defaults ? new osgDB::Options(*defaults) : new osgDB::Options;
    result->setReadFileCallback(new GuardedReads(!options.structureOnly));
    return result;
}

}  // namespace

bool OsgbFile::load(const std::string& path, const LoaderOptions& options) {
    // The path is checked before osgDB opens it, so a pipe or device is never opened for reading.
    if (notRegular(path)) {
        LOG(ERROR) << "osg load file failed:" << path << " (not a regular file)";
        return false;
    }
    std::string folder;
    // Only the folder is kept. LoaderVisitor resolves child file names against it.
    Util::pathSplit(path, &folder, nullptr, nullptr);
    osg::ref_ptr<osgDB::Options> readWith = readOptions(options);
    // The ref_ptr keeps the scene alive until the visitor has finished with it.
    osg::ref_ptr<osg::Node> scene = osgDB::readRefNodeFile(path, readWith.get());
    if (!scene) {
        LOG(ERROR) << "osg load file failed:" << path;
        return false;
    }
    // The visitor appends meshes, child paths and dropped-triangle counts to this file.
    LoaderVisitor visitor(*this, folder, options);
    scene->accept(visitor);
    return true;
}

}  // namespace PELK
