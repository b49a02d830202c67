/*
 * Plugs the OSGB tile-set reader into ModelInput: load and getBound pass the input's path to the
 * tile-set functions, and installOsgbInput registers a folder reader that makes one per path.
 */
#include "input/osgb/ModelInputOsgb.h"

#include <memory>

#include "input/osgb/OsgbTileSet.h"

namespace PELK {

bool ModelInputOsgb::load(Model& model) { return loadOsgbTileSet(path, model); }

osg::BoundingBoxd ModelInputOsgb::getBound() { return osgbTileSetBound(path); }

void installOsgbInput() {
    ModelInput::registerFolderReader([](const std::string& path) { return std::make_shared<ModelInputOsgb>(path); });
}

}  // namespace PELK
