#pragma once
// Reads a written tile set's index back: tileset.json and the external tile sets it refers to, walked
// as a 3D Tiles 1.0 client walks them, giving every content file the frame it is drawn in.
#include <map>
#include <string>

#include "platform/tiles/Matrix.h"
#include "platform/tiles/cesium/CesiumOutput.h"

namespace PELK {
namespace Cesium {

// Content path relative to the tile-set folder ("o/17/1/2/3.b3dm") -> tile frame to Earth-centred
// coordinates: the product of the transforms from the content's tile up to the root.
using ContentFrames = std::map<std::string, Matrixd>;

// Reads the index files of the set being staged (`staged`) or of the tile-set folder through
// `output.readFile`. False with the reason in `why` when a file cannot be read or parsed, a transform
// is not 16 numbers, or a uri leaves the tile-set folder.
bool readContentFrames(const CesiumOutput& output, bool staged, ContentFrames& frames, std::string& why);

}  // namespace Cesium
}  // namespace PELK
