#pragma once
#include "input/ModelInput.h"

namespace PELK {

// An OBJ file with its MTL materials (through tinyobjloader). Every shape gives one mesh per MTL
// material its faces use, with one vertex per distinct position/normal/texture-coordinate corner.
// Meshes of the same MTL material share one Material; texture files are loaded once per file
// and listed in the model's textures. Positions are read in double precision and kept relative to
// an origin near the model (LocalOrigin.h).
class ModelInputObj : public ModelInput {
public:
    using ModelInput::ModelInput;
    bool load(Model& model) override;
};

}  // namespace PELK
