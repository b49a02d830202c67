#pragma once
#include <osg/BoundingBox>

#include "input/ModelInput.h"

namespace PELK {

// An OSGB tile-set folder (input/osgb/OsgbTileSet.h): one model node per tile, from the file chosen
// along the tile's level-of-detail chain; the bound from the tiles' root files only.
class ModelInputOsgb : public ModelInput {
public:
    using ModelInput::ModelInput;
    bool load(Model& model) override;
    osg::BoundingBoxd getBound() override;
};

// Makes ModelInput::create hand folders to ModelInputOsgb. Called once at start-up, on the main
// thread, before the first model is read.
void installOsgbInput();

}  // namespace PELK
