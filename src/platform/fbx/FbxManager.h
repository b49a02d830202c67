#pragma once
#include <memory>
#include <string>

namespace PELK {
namespace Fbx {

class Importer;
class Scene;

// What an import reads besides the node tree, geometry and global settings.
struct IOSettings {
    bool materials = true;
    bool textures = true;
    bool animation = true;
};

// Entry to the FBX layer: makes scenes and importers and holds the import settings. The layer
// loads no plug-ins and writes no files.
class Manager {
public:
    static std::unique_ptr<Manager> create();

    // The layer's and its parser's versions, as one text.
    std::string version() const;
    // The newest FBX file-format version the layer writes and reads without reservation.
    void fileFormatVersion(int& major, int& minor, int& revision) const;

    IOSettings& ioSettings() { return settings_; }
    const IOSettings& ioSettings() const { return settings_; }

    std::unique_ptr<Scene> createScene(const std::string& name) const;
    std::unique_ptr<Importer> createImporter() const;

private:
    Manager() = default;
    IOSettings settings_;
};

}  // namespace Fbx
}  // namespace PELK
