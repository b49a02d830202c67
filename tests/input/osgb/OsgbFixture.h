#pragma once
// OSGB scenes and tile sets written with OpenSceneGraph itself, for the reader's tests and benchmark.
#include <string>
#include <vector>

#include <osg/Geometry>
#include <osg/Image>
#include <osg/Node>
#include <osg/PagedLOD>
#include <osg/StateSet>

namespace vantrel_test {
namespace osgb {

// How a scene file holds its images.
enum class ImageStorage { Embedded, External };

// A w x h image of unsigned bytes (GL_RGB or GL_RGBA) with a pattern that differs per seed.
osg::ref_ptr<osg::Image> makeImage(int w, int h, unsigned int pixelFormat, int seed);

// A state set with a front diffuse material of that colour and the image as 2D texture on unit 0
// (no texture for a null image).
osg::ref_ptr<osg::StateSet> texturedState(osg::Image* image, const osg::Vec4& diffuse = osg::Vec4(1, 1, 1, 1));

// The material colour of writeTileSet's untextured drawable.
osg::Vec4 untexturedColour();

struct GridOptions {
    osg::Vec3d origin;           // corner of the grid
    double size = 10.0;          // edge length along x and y
    int cells = 1;               // cells per edge
    double slope = 0.0;          // z rises by slope per unit of y
    bool strips = false;         // one triangle strip per row instead of one triangle list
    bool normals = true;         // per-vertex normals (+z)
    bool doubleVertices = false; // Vec3dArray instead of Vec3Array
    bool uv3 = false;            // Vec3Array texture coordinates instead of Vec2Array
    bool uvs = true;
};

// A square grid of (cells + 1)^2 vertices in the plane z = origin.z + slope * y.
osg::ref_ptr<osg::Geometry> makeGrid(const GridOptions& options);

// A paged level-of-detail node holding `coarse` as its in-file child 0 and naming the files as
// children 1, 2, ...
osg::ref_ptr<osg::PagedLOD> pagedLod(osg::Node* coarse, const std::vector<std::string>& files);

// Writes the scene as .osgb. External images are written beside the file under their own file
// names (set on the image), and the scene refers to them by name.
bool writeScene(const std::string& path, osg::Node& node, ImageStorage storage = ImageStorage::Embedded);

// The tile set the reader's tests load (folder names and what each tests):
//   Tile_+000_+000  root -> L16_0, which names four files: L16_0 is chosen; its four quadrants
//                   lie under a rotating matrix transform, as strips without normals, sharing one
//                   embedded RGBA image.
//   Tile_+001_+000  root names two files: the root is chosen; Vec3d vertices, Vec3 texture
//                   coordinates, an external PNG image, a sloped grid, and after the textured one an
//                   untextured drawable of untexturedColour() (2 x 2 cells at z 100).
//   Tile_+002_+000  root names one child file that does not exist: the root is chosen.
//   Tile_+003_+000  root -> L16 -> L17 -> L16 again (a loop): L17 is chosen.
//   Tile_+004_+000  root names "sub\Tile_+004_+000_L16_0.osgb" (Windows separator), which names
//                   two files: the sub-folder file is chosen.
//   Tile_+005_+000  no root file.
// Tile i's root grid covers x in [100 i, 100 i + 10], y in [0, 10].
bool writeTileSet(const std::string& folder);

// The files writeTileSet's reader should choose, relative to the tile-set folder, in load order.
std::vector<std::string> tileSetChosenFiles();

// `tiles` tile folders, each root -> L16_0 naming four files; L16_0 holds four grids of
// cells x cells each (2 cells^2 triangles a grid) sharing one embedded 64 x 64 image.
bool writeBenchmarkTileSet(const std::string& folder, int tiles, int cells);

}  // namespace osgb
}  // namespace vantrel_test
