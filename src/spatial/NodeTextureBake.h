#pragma once
// The program's bake for the node texture methods: the texture bake with views drawn by the GL
// renderer, which the pass driver holds open around the texture passes; charts padded for the
// screen pixel the tile is drawn at, no pixel limit.
// A texelsPerUnit of 0 comes back holding the bake's estimate.
#include "spatial/NodeTexture.h"

namespace PELK {

bool bakeNodeTexture(Mesh& mesh, BakeRequest& request);

}  // namespace PELK
