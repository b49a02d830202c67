#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace PELK {

class Mesh;

// A child file that a paged level-of-detail node names: the folder of the naming file joined with
// the name as stored ("\" read as "/").
struct LodChildFile {
    std::string path;
};

struct LoaderOptions {
    // Only collect child file names: no meshes, no textures, external images not read.
    bool structureOnly = false;
};

// One .osgb file read into meshes (each with a triangle, textured or coloured) in the scene's
// world coordinates and the names of its paged children.
struct OsgbFile {
    // True when the file could be read as a scene, even if no mesh came of it.
    bool load(const std::string& path, const LoaderOptions& options);

    std::vector<std::shared_ptr<Mesh>> meshes;  // in visiting order
    std::vector<LodChildFile> children;         // in visiting order
    // Triangles left out of the meshes: an index past the vertices, or a corner whose position
    // (in world coordinates) is not finite.
    size_t droppedTriangles = 0;
};

}  // namespace PELK
