#pragma once
// Reads a written tile set back the way a 3D Tiles 1.0 client does: tileset.json and its external
// tile sets, each tile's transform, the b3dm's RTC_CENTER and the glb's y-up positions, texture
// coordinates, vertex colours and embedded images. Positions come out Earth-centred.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <osg/Matrixd>
#include <osg/Vec2f>
#include <osg/Vec3d>

#include "platform/tiles/cesium/GltfConstants.h"

namespace vantrel_test {

struct TileImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // row 0 = the image's top row, which glTF's v = 0 samples
    bool blend = false;         // the material's alphaMode is BLEND

    // The texel at glTF texture coordinates (u, v), wrapped.
    const uint8_t* at(float u, float v) const;
};

struct TileMesh {
    std::vector<osg::Vec3d> positions;  // Earth-centred
    std::vector<osg::Vec2f> uvs;        // one per position, or none
    std::vector<osg::Vec3f> colors;     // COLOR_0 (VEC3 float): red, green, blue per position, or none
    std::vector<uint32_t> indices;      // three per triangle
    int image = -1;                     // into ContentTile::images
    std::array<double, 4> factor{1, 1, 1, 1};  // the material's baseColorFactor (linear)
    bool unlit = false;                        // the material is KHR_materials_unlit
    // The texture's sampler: its minFilter (-1 when it gives none) and its wrap modes.
    int minFilter = -1;
    int wrapS = PELK::Cesium::Gltf::kRepeat, wrapT = PELK::Cesium::Gltf::kRepeat;
};

struct ContentTile {
    std::string name;    // content path relative to the output folder without ".b3dm"
    std::string parent;  // name of the nearest ancestor with content; empty at the top
    double geometricError = 0;
    osg::Matrixd frame;  // tile frame to Earth-centred (row vectors)
    std::vector<TileMesh> meshes;
    std::vector<TileImage> images;
};

struct TileSet {
    std::vector<ContentTile> tiles;
    osg::Matrixd rootFrame;             // the root tile's frame: the index frame
    std::vector<std::string> problems;  // index and content faults found on the way
    std::vector<std::filesystem::path> contentFiles;
};

// Walks the tile set in outDir. Boxes must be 12 numbers, not empty or inverted; errors must be
// non-negative and never above the parent's; every uri must exist; b3dm and glb layouts must parse.
TileSet readTileSet(const std::filesystem::path& outDir);

// Area-weighted sums over triangles.
struct SurfaceSums {
    double area = 0;
    osg::Vec3d weighted;  // sum of area x centroid
    osg::Vec3d centroid() const { return area > 0 ? weighted / area : osg::Vec3d(); }
    void addTriangle(const osg::Vec3d& a, const osg::Vec3d& b, const osg::Vec3d& c);
};

}  // namespace vantrel_test
