#pragma once
// The program's bake for the node texture methods: the texture bake with views drawn by the GL
// renderer, which the pass driver holds open around the texture passes.
#include "spatial/NodeTexture.h"

namespace PELK {

bool bakeNodeTexture(Mesh& mesh, BakeRequest& request);

}  // namespace PELK
