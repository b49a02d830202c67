/*
 * Makes scenes and importers for the layer and reports versions. The constructor is private, so
 * create is the only way to obtain a Manager.
 */
#include "platform/fbx/FbxManager.h"

#include <sstream>

#include <assimp/version.h>

#include "platform/fbx/FbxImporter.h"
#include "platform/fbx/FbxScene.h"

namespace PELK {
namespace Fbx {

std::unique_ptr<Manager> Manager::create() { return std::unique_ptr<Manager>(new Manager()); }

std::string Manager::version() const {
    std::ostringstream text;
    // Joins the layer's fixed name and number with the version assimp reports at run time.
    text << "vantrel FBX layer 1.0 on assimp " << aiGetVersionMajor() << "." << aiGetVersionMinor() << "."
         << aiGetVersionPatch();
    return text.str();
}

void Manager::fileFormatVersion(int& major, int& minor, int& revision) const {
    // Always 7.5.0, whatever file is read and whatever assimp version is linked.
    major = 7;
    minor = 5;
    revision = 0;
}

std::unique_ptr<Scene> Manager::createScene(const std::string& name) const { return std::make_unique<Scene>(name); }

std::unique_ptr<Importer> Manager::createImporter() const { return std::make_unique<Importer>(); }

}  // namespace Fbx
}  // namespace PELK
