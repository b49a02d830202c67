#pragma once
#include <set>
#include <string>

namespace PELK {
namespace Cesium {

// Every file the tile set in the folder `root` refers to: tileset.json, the external tile sets it
// reaches and their contents (content uris inside the folder, of the tile set's kinds), each
// document read as an input below the folder, through no link. False, with the reason in `why`,
// when tileset.json or a document it names cannot be read; `files` then holds what was found.
bool tileSetFiles(int root, std::set<std::string>& files, std::string& why);

}  // namespace Cesium
}  // namespace PELK
