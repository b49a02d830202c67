#pragma once
// An OSGB tile set: a folder of tile folders, each with a root file named after its folder
// (T/T.osgb) whose paged level-of-detail nodes name finer files.
#include <string>
#include <vector>

#include <osg/BoundingBox>

namespace PELK {

class Model;

// Appends the file chosen from the level-of-detail chain that starts at path: the chain is followed
// while each file names exactly one child file, and the file reached is taken; a child that can't
// be loaded, that was already passed (a loop) or that lies deeper than maxLodChainDepth ends the
// walk at the file naming it. False, with nothing appended, when path itself can't be loaded.
bool collectLodFiles(const std::string& path, std::vector<std::string>& files);

constexpr int maxLodChainDepth = 64;

// The root file of a tile folder: <folder>/<folder's own name>.osgb.
std::string tileRootFile(const std::string& tileFolder);

// Fills the model with one node per tile's chosen file (named with its path, identity matrix,
// the file's meshes in world coordinates, textured or untextured) under a new root, the meshes in
// the model's mesh list and each file's distinct textures in its texture list. False, with the
// model untouched, when the folder holds no tile folder (ERROR "osgb tile set has no tile folder");
// a tile set that gave no mesh with a triangle is named in an ERROR too, as the model is then of
// no use. An export's root
// folder, whose tile folders are in its Data folder, is refused in one ERROR that names the Data
// folder to give instead (once per folder and process, for the load and the bound together).
bool loadOsgbTileSet(const std::string& folder, Model& model);

// The union of the mesh boxes of the tiles' root files (the chains are not read); the
// empty box when there is none, or for an export's root folder (named as for the load).
osg::BoundingBoxd osgbTileSetBound(const std::string& folder);

}  // namespace PELK
