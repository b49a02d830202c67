/*
 * Recognises an FBX file from its first 4096 bytes, then reads it through assimp and hands the
 * result to buildSceneFromAssimp. initialize must succeed before import: it resets all state,
 * tells binary from ASCII, takes the version and refuses known versions below oldestVersion.
 * import configures an Assimp::Importer from the IOSettings and gathers parser error messages
 * through ParserErrors while reading. It then passes the importer's ownership to the scene
 * builder. Every failure goes through fail, which sets the status and returns false.
 */
#include "platform/fbx/FbxImporter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <set>
#include <vector>

#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/LogStream.hpp>
#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "platform/fbx/AssimpSceneBuilder.h"
#include "platform/fbx/FbxScene.h"

namespace PELK {
namespace Fbx {

namespace {

constexpr char binaryMagic[] = "Kaydara FBX Binary  ";  // followed by 0x00 0x1a 0x00 and the version
constexpr size_t headerBytes = 4096;

// The number after "key" in an ASCII header ("FBXVersion: 7400"); 0 when absent.
int asciiNumberAfter(const std::string& header, const std::string& key) {
    // Uses the first occurrence of key, then skips spaces, tabs and colons, so "FBXVersion: 7400"
    // gives 7400. No digits, or a value outside 1..999999, gives 0.
    const size_t at = header.find(key);
    if (at == std::string::npos) return 0;
    const char* p = header.c_str() + at + key.size();
    while (*p == ' ' || *p == '\t' || *p == ':') ++p;
    const long value = std::strtol(p, nullptr, 10);
    return value > 0 && value < 1000000 ? static_cast<int>(value) : 0;
}

// "; FBX 7.4.0 project file" gives 7400; 0 when the line is absent.
int asciiCommentVersion(const std::string& header) {
    const size_t at = header.find("; FBX ");
    if (at == std::string::npos) return 0;
    int major = 0, minor = 0, revision = 0;
    // Major and minor must both parse, and a missing revision stays 0, so "; FBX 7.5" gives 7500.
    // The range checks keep the packed number decodable by fileVersion.
    if (std::sscanf(header.c_str() + at + 6, "%d.%d.%d", &major, &minor, &revision) < 2) return 0;
    if (major < 0 || major > 99 || minor < 0 || minor > 9 || revision < 0 || revision > 99) return 0;
    return major * 1000 + minor * 100 + revision;
}

// Collects the parser's error messages while it lives. assimp's logger is process-wide; the layer
// is used from one thread at a time.
class ParserErrors : public Assimp::LogStream {
public:
    // Reuses the process's logger when one exists. Otherwise it creates one and marks it, so the
    // destructor kills only a logger this object created. Only Err-severity messages are attached.
    ParserErrors() {
        if (!Assimp::DefaultLogger::isNullLogger()) {
            logger_ = Assimp::DefaultLogger::get();
        } else {
            logger_ = Assimp::DefaultLogger::create("", Assimp::Logger::NORMAL, 0);
            created_ = true;
        }
        logger_->attachStream(this, Assimp::Logger::Err);
    }
    ~ParserErrors() override {
        logger_->detachStream(this, Assimp::Logger::Err);
        if (created_) Assimp::DefaultLogger::kill();
    }
    // Trailing line breaks are removed. The text up to the first ": " after ", T" is cut only when
    // ", T" lies within the first 8 characters. So "Error, T0: bad node" becomes "bad node", while
    // a message that contains ", T" later stays whole.
    void write(const char* message) override {
        std::string text(message ? message : "");
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // assimp's own prefix ("Error, T0: ") says nothing here.
        const size_t thread = text.find(", T");
        const size_t colon = text.find(": ", thread == std::string::npos ? 0 : thread);
        if (thread != std::string::npos && thread < 8 && colon != std::string::npos) text.erase(0, colon + 2);
        if (!text.empty()) messages.push_back(text);
    }
    std::vector<std::string> messages;

private:
    Assimp::Logger* logger_ = nullptr;
    bool created_ = false;
};

}  // namespace

bool Importer::fail(StatusCode code, const std::string& text) {
    status_.code = code;
    status_.errorText = text;
    return false;
}

bool Importer::initialize(const std::string& utf8Path) {
    initialized_ = false;
    isFbx_ = false;
    version_ = 0;
    status_ = Status();
    path_ = utf8Path;
    std::ifstream file(utf8Path, std::ios::binary);
    if (!file.is_open()) return fail(StatusCode::Failure, "cannot open file: " + utf8Path);
    std::string header(headerBytes, '\0');
    file.read(&header[0], static_cast<std::streamsize>(header.size()));
    // gcount trims the buffer for shorter files, so a 10-byte file gives a 10-byte header.
    header.resize(static_cast<size_t>(file.gcount()));

    const size_t magicLength = sizeof(binaryMagic) - 1;
    // Needs the magic plus 7 bytes: three after the magic, then a 4-byte little-endian version.
    // For example, bytes 0x1c 0x1d 0x00 0x00 give 7452.
    if (header.size() >= magicLength + 7 && header.compare(0, magicLength, binaryMagic) == 0) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(header.data()) + magicLength + 3;
        version_ = static_cast<int>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                    static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
        isFbx_ = true;
    } else if (header.find("FBXHeaderExtension") != std::string::npos || header.find("; FBX ") != std::string::npos) {
        version_ = asciiNumberAfter(header, "FBXVersion");
        if (version_ == 0) version_ = asciiCommentVersion(header);
        isFbx_ = true;
    }
    if (!isFbx_) return fail(StatusCode::InvalidFile, "unrecognised file format: " + utf8Path);
    // A version of 0 (not found) is let through; only a known version below oldestVersion is
    // refused.
    if (version_ > 0 && version_ < oldestVersion)
        return fail(StatusCode::InvalidFileVersion,
                    "FBX file format version not supported: " + std::to_string(version_));
    initialized_ = true;
    return true;
}

void Importer::fileVersion(int& major, int& minor, int& revision) const {
    // Unpacks version_ stored as major*1000 + minor*100 + revision: 7400 gives 7, 4, 0, and an
    // unknown version gives 0, 0, 0.
    major = version_ / 1000;
    minor = version_ / 100 % 10;
    revision = version_ % 100;
}

bool Importer::import(Scene& scene, const IOSettings& settings) {
    if (!initialized_) return fail(StatusCode::Failure, "importer not initialised");
    // A fresh assimp importer is made on every call, so settings from an earlier import do not
    // carry over.
    auto importer = std::make_unique<Assimp::Importer>();
    importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_MATERIALS, settings.materials);
    importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_TEXTURES, settings.textures);
    importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_ANIMATIONS, settings.animation);
    // Cameras and lights are never read, whatever the settings.
    importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_CAMERAS, false);
    importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_LIGHTS, false);
    // Pivot and geometric transforms stay separate helper nodes, so that a node's geometric
    // offset can be told from the transform its children inherit.
    importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, true);
    // With conversion to metres off, coordinates stay in the file's own unit.
    importer->SetPropertyBool(AI_CONFIG_FBX_CONVERT_TO_M, false);
    const aiScene* source = nullptr;
    // Declared before ReadFile so its stream is attached while the parser logs. It stays alive
    // until its messages are copied below.
    ParserErrors errors;
    // Exceptions from the parser become InvalidFile failures. bad_alloc is caught first so it gets
    // its own text.
    try {
        source = importer->ReadFile(path_, aiProcess_ValidateDataStructure);
    } catch (const std::bad_alloc&) {
        return fail(StatusCode::InvalidFile, "out of memory while reading " + path_);
    } catch (const std::exception& e) {
        return fail(StatusCode::InvalidFile, e.what());
    }
    // A scene without a root node counts as unreadable. assimp's error string is used only when it
    // is non-empty.
    if (!source || !source->mRootNode) {
        const char* text = importer->GetErrorString();
        return fail(StatusCode::InvalidFile, text && *text ? text : "cannot read the file");
    }
    std::string error;
    // The importer is moved into the builder, so the local pointer is empty from here on. On
    // failure the builder's text becomes the status.
    if (!buildSceneFromAssimp(std::move(importer), scene, error)) return fail(StatusCode::InvalidFile, error);
    // What the parser found wrong but read past (it leaves out a broken object); a message
    // repeated for every object of a file is reported once.
    std::set<std::string> reported;
    for (const std::string& message : errors.messages)
        if (reported.insert(message).second) scene.addCheckDetail(message);
    return true;
}

}  // namespace Fbx
}  // namespace PELK
