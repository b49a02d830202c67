/*
 * Builds the scenes and files that the OSGB tests read: seeded test images, state sets with a
 * Material and an optional texture, square grids of triangles or strips with optional normals and
 * texture coordinates, and paged nodes that name child files. writeScene saves a node with its
 * images either embedded or written beside the file. writeQuadTile and writeLeaf build tile files
 * from these pieces, and writeTileSet lays out six tiles, each set up for a different case of
 * choosing files. tileSetChosenFiles lists the file expected from each tile, and
 * writeBenchmarkTileSet repeats the quad-tile layout for larger sets.
 */
#include "input/osgb/OsgbFixture.h"

#include <filesystem>

#include <osg/Geode>
#include <osg/Group>
#include <osg/Material>
#include <osg/MatrixTransform>
#include <osg/Texture2D>
#include <osgDB/Options>
#include <osgDB/WriteFile>

namespace vantrel_test {
namespace osgb {

namespace fs = std::filesystem;

// Fills the texels row by row with no gaps; each byte is seed * 31 + row * 16 + col * 4 + channel,
// modulo 256, so seed 1 gives red 31 at row 0, col 0. Only GL_RGBA is filled as four channels; any
// other format gets three.
osg::ref_ptr<osg::Image> makeImage(int w, int h, unsigned int pixelFormat, int seed) {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(w, h, 1, pixelFormat, GL_UNSIGNED_BYTE);
    const int channels = pixelFormat == GL_RGBA ? 4 : 3;
    unsigned char* p = image->data();
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            for (int c = 0; c < channels; ++c) *p++ = static_cast<unsigned char>(seed * 31 + row * 16 + col * 4 + c);
    return image;
}

// The texture goes into unit 0 only when an image is given; without one, the state carries just
// the Material colour.
osg::ref_ptr<osg::StateSet> texturedState(osg::Image* image, const osg::Vec4& diffuse) {
    osg::ref_ptr<osg::StateSet> state = new osg::StateSet;
    osg::ref_ptr<osg::Material> material = new osg::Material;
    material->setDiffuse(osg::Material::FRONT_AND_BACK, diffuse);
    state->setAttribute(material);
    if (image) {
        osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image);
        state->setTextureAttribute(0, texture);
    }
    return state;
}

osg::Vec4 untexturedColour() { return osg::Vec4(0.2f, 0.4f, 0.6f, 0.8f); }

osg::ref_ptr<osg::Geometry> makeGrid(const GridOptions& o) {
    // n vertices per side, so a grid of size 10 with 2 cells has n = 3 and a step of 5.
    const int n = o.cells + 1;
    const double step = o.size / o.cells;
    osg::ref_ptr<osg::Vec3Array> vf = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3dArray> vd = new osg::Vec3dArray;
    osg::ref_ptr<osg::Vec2Array> uv2 = new osg::Vec2Array;
    osg::ref_ptr<osg::Vec3Array> uv3 = new osg::Vec3Array;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double y = j * step;
            // z rises with y by the slope, so the surface is the plane z = slope * y above the
            // origin.
            const osg::Vec3d p = o.origin + osg::Vec3d(i * step, y, o.slope * y);
            // Both a float and a double copy are built, and doubleVertices decides which one is
            // attached.
            vf->push_back(osg::Vec3(p));
            vd->push_back(p);
            // u and v run from 0 to 1 across the grid, and the third coordinate is fixed at 0.5.
            const float u = static_cast<float>(i) / o.cells, v = static_cast<float>(j) / o.cells;
            uv2->push_back(osg::Vec2(u, v));
            uv3->push_back(osg::Vec3(u, v, 0.5f));
        }
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    if (o.doubleVertices)
        geometry->setVertexArray(vd);
    else
        geometry->setVertexArray(vf);
    if (o.uvs) {
        if (o.uv3)
            geometry->setTexCoordArray(0, uv3, osg::Array::BIND_PER_VERTEX);
        else
            geometry->setTexCoordArray(0, uv2, osg::Array::BIND_PER_VERTEX);
    }
    if (o.normals) {
        // (0, -slope, 1) is perpendicular to the plane z = slope * y; every vertex gets this one
        // normal.
        osg::Vec3 normal(0.0f, static_cast<float>(-o.slope), 1.0f);
        normal.normalize();
        osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array(static_cast<unsigned>(n * n));
        for (auto& v : *normals) v = normal;
        geometry->setNormalArray(normals, osg::Array::BIND_PER_VERTEX);
    }
    // Vertex index j * n + i, which fits an unsigned short only while n * n stays within 65536.
    auto at = [n](int i, int j) { return static_cast<unsigned short>(j * n + i); };
    if (o.strips) {
        for (int j = 0; j < o.cells; ++j) {
            // One strip per row of cells, alternating upper and lower vertices: 2n indices give 2n
            // - 2 triangles, so 6 for three cells.
            osg::ref_ptr<osg::DrawElementsUShort> strip = new osg::DrawElementsUShort(GL_TRIANGLE_STRIP);
            for (int i = 0; i < n; ++i) {
                strip->push_back(at(i, j + 1));
                strip->push_back(at(i, j));
            }
            geometry->addPrimitiveSet(strip);
        }
    } else {
        osg::ref_ptr<osg::DrawElementsUInt> list = new osg::DrawElementsUInt(GL_TRIANGLES);
        for (int j = 0; j < o.cells; ++j)
            for (int i = 0; i < o.cells; ++i) {
                const unsigned a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
                // Two triangles per cell, a-b-c and a-c-d, both counter-clockwise seen from +z.
                for (unsigned index : {a, b, c, a, c, d}) list->push_back(index);
            }
        geometry->addPrimitiveSet(list);
    }
    return geometry;
}

osg::ref_ptr<osg::PagedLOD> pagedLod(osg::Node* coarse, const std::vector<std::string>& files) {
    osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
    lod->setCenterMode(osg::LOD::USE_BOUNDING_SPHERE_CENTER);
    lod->setRangeMode(osg::LOD::PIXEL_SIZE_ON_SCREEN);
    unsigned int index = 0;
    // With a coarse child, file names start at index 1; without one, they start at 0.
    if (coarse) {
        // The coarse child is shown from 0 to 300 pixels on screen, and each named file takes over
        // from 300 upward.
        lod->addChild(coarse, 0.0f, 300.0f);
        ++index;
    }
    for (const auto& file : files) {
        lod->setFileName(index, file);
        lod->setRange(index, 300.0f, 1e30f);
        ++index;
    }
    return lod;
}

namespace {

// Every image reachable from the scene, for writing external images beside the file.
class ImageCollector : public osg::NodeVisitor {
public:
    // Visits every child, not only the active ones of switches and LODs.
    ImageCollector() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Node& node) override {
        collect(node.getStateSet());
        traverse(node);
    }
    // A drawable has no children to walk, only its own state.
    void apply(osg::Drawable& drawable) override { collect(drawable.getStateSet()); }
    std::vector<osg::Image*> images;

private:
    void collect(osg::StateSet* state) {
        if (!state) return;
        for (unsigned unit = 0; unit < state->getTextureAttributeList().size(); ++unit) {
            // Takes image 0 of the texture in each unit; an image shared by several state sets is
            // listed once for each of them.
            auto* texture = dynamic_cast<osg::Texture*>(state->getTextureAttribute(unit, osg::StateAttribute::TEXTURE));
            if (texture && texture->getImage(0)) images.push_back(texture->getImage(0));
        }
    }
};

osg::ref_ptr<osg::Geode> geode(osg::Geometry* geometry, osg::StateSet* state) {
    osg::ref_ptr<osg::Geode> node = new osg::Geode;
    if (geometry) {
        // The state goes on the drawable, not on the Geode.
        geometry->setStateSet(state);
        node->addDrawable(geometry);
    }
    return node;
}

osg::ref_ptr<osg::Geode> texturedGrid(const GridOptions& grid, osg::Image* image) {
    return geode(makeGrid(grid).get(), texturedState(image).get());
}

GridOptions gridAt(double x, double y, double z, double size = 10.0, int cells = 1) {
    GridOptions grid;
    grid.origin = osg::Vec3d(x, y, z);
    grid.size = size;
    grid.cells = cells;
    return grid;
}

// The index is zero-padded to three digits, so 0 gives Tile_+000_+000.
std::string tileName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "Tile_+%03d_+000", i);
    return name;
}

// root -> <name>_L16_0.osgb, which holds four quadrant grids under `transform` and names four files.
bool writeQuadTile(const fs::path& folder, const std::string& name, double x, int cells,
                   const osg::Matrixd& transform, bool strips, bool normals) {
    // The root file's coarse child is a 16 x 16 RGB grid at x. The L16 file holds four 5-unit
    // quadrants that share one 64 x 64 RGBA image; quadrant q sits at x + 5 * (q % 2), y 5 * (q /
    // 2) and names its own L17 file, which is not written here.
    fs::create_directories(folder);
    const std::string l16 = name + "_L16_0.osgb";
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(pagedLod(texturedGrid(gridAt(x, 0, 0), makeImage(16, 16, GL_RGB, 1)).get(), {l16}));
    if (!writeScene((folder / (name + ".osgb")).string(), *root)) return false;

    osg::ref_ptr<osg::Image> shared = makeImage(64, 64, GL_RGBA, 2);
    osg::ref_ptr<osg::MatrixTransform> mt = new osg::MatrixTransform(transform);
    for (int q = 0; q < 4; ++q) {
        GridOptions grid = gridAt(x + 5.0 * (q % 2), 5.0 * (q / 2), 0, 5.0, cells);
        grid.strips = strips;
        grid.normals = normals;
        mt->addChild(pagedLod(texturedGrid(grid, shared).get(), {name + "_L17_" + std::to_string(q) + ".osgb"}));
    }
    osg::ref_ptr<osg::Group> level16 = new osg::Group;
    level16->addChild(mt);
    return writeScene((folder / l16).string(), *level16);
}

// A file holding one textured grid under a paged node naming the given files.
bool writeLeaf(const fs::path& path, const GridOptions& grid, int seed, const std::vector<std::string>& files) {
    // Creates the parent folder first, since a sub-folder such as tile 4's sub is made only here.
    fs::create_directories(path.parent_path());
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(pagedLod(texturedGrid(grid, makeImage(8, 8, GL_RGB, seed)).get(), files));
    return writeScene(path.string(), *root);
}

}  // namespace

bool writeScene(const std::string& path, osg::Node& node, ImageStorage storage) {
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options(
        storage == ImageStorage::Embedded ? "WriteImageHint=IncludeData" : "WriteImageHint=UseExternal");
    // External images are written first, each under its own file name in the scene's folder; any
    // failed write returns before the scene is saved.
    if (storage == ImageStorage::External) {
        ImageCollector images;
        node.accept(images);
        const fs::path folder = fs::path(path).parent_path();
        for (osg::Image* image : images.images)
            if (!osgDB::writeImageFile(*image, (folder / image->getFileName()).string())) return false;
    }
    return osgDB::writeNodeFile(node, path, options.get());
}

bool writeTileSet(const std::string& folderText) {
    const fs::path folder(folderText);
    // Through ok &&, no later write runs once one has failed.
    bool ok = true;

    // A: the chain stops at L16_0 (four names); rotated a quarter turn about x and lifted by 20 in y.
    {
        const std::string name = tileName(0);
        const osg::Matrixd turn = osg::Matrixd::rotate(osg::PI_2, osg::Vec3d(1, 0, 0)) * osg::Matrixd::translate(0, 20, 0);
        // Two cells per quadrant, drawn as strips without normals.
        ok = ok && writeQuadTile(folder / name, name, 0.0, 2, turn, true, false);
        // The L17 files exist, at z 50, even though tile A's chain is expected to stop at L16_0.
        for (int q = 0; q < 4; ++q)
            ok = ok && writeLeaf(folder / name / (name + "_L17_" + std::to_string(q) + ".osgb"),
                                 gridAt(5.0 * (q % 2), 5.0 * (q / 2), 50, 5.0), 10 + q, {});
    }
    // B: two child files; double vertices, three-float texture coordinates, external image, slope,
    // and an untextured drawable (high above) with a material colour of its own, which must not
    // take the textured one's texture.
    {
        const std::string name = tileName(1);
        const fs::path tile = folder / name;
        fs::create_directories(tile);
        GridOptions grid = gridAt(100, 0, 0, 10.0, 2);
        grid.doubleVertices = true;
        grid.uv3 = true;
        grid.slope = 0.5;
        osg::ref_ptr<osg::Image> image = makeImage(8, 4, GL_RGB, 3);
        image->setFileName(name + ".png");
        osg::ref_ptr<osg::Geode> node = texturedGrid(grid, image);
        // An untextured drawable at z 100, the top of the tile set's bound.
        osg::ref_ptr<osg::Geometry> plain = makeGrid(gridAt(100, 0, 100, 10.0, 2));
        plain->setStateSet(texturedState(nullptr, untexturedColour()));
        node->addDrawable(plain);
        osg::ref_ptr<osg::Group> root = new osg::Group;
        root->addChild(pagedLod(node.get(), {name + "_L16_0.osgb", name + "_L16_1.osgb"}));
        ok = ok && writeScene((tile / (name + ".osgb")).string(), *root, ImageStorage::External);
        // Both children exist, each a 5-unit grid at z 60.
        for (int c = 0; c < 2; ++c)
            ok = ok && writeLeaf(tile / (name + "_L16_" + std::to_string(c) + ".osgb"), gridAt(100 + 5 * c, 0, 60, 5.0),
                                 20 + c, {});
    }
    // C: the only child file is missing.
    {
        const std::string name = tileName(2);
        // Names L16_0 but never writes it.
        ok = ok && writeLeaf(folder / name / (name + ".osgb"), gridAt(200, 0, 0), 4, {name + "_L16_0.osgb"});
    }
    // D: root -> L16 -> L17 -> L16.
    {
        const std::string name = tileName(3);
        const fs::path tile = folder / name;
        ok = ok && writeLeaf(tile / (name + ".osgb"), gridAt(300, 0, 0), 5, {name + "_L16_0.osgb"});
        ok = ok && writeLeaf(tile / (name + "_L16_0.osgb"), gridAt(300, 0, 1), 6, {name + "_L17_0.osgb"});
        // L17_0 names L16_0 again, closing a loop between the two files.
        ok = ok && writeLeaf(tile / (name + "_L17_0.osgb"), gridAt(300, 0, 2), 7, {name + "_L16_0.osgb"});
    }
    // E: the child is named with a Windows separator and lives in a sub-folder.
    {
        const std::string name = tileName(4);
        const fs::path tile = folder / name;
        // The backslash has to be read as a folder separator for the name to reach sub/.
        ok = ok && writeLeaf(tile / (name + ".osgb"), gridAt(400, 0, 0), 8, {"sub\\" + name + "_L16_0.osgb"});
        ok = ok && writeLeaf(tile / "sub" / (name + "_L16_0.osgb"), gridAt(400, 0, 1), 9,
                             {name + "_L17_0.osgb", name + "_L17_1.osgb"});
    }
    // F: no root file of its own name.
    {
        const fs::path tile = folder / tileName(5);
        // The only file is not named after its folder.
        ok = ok && writeLeaf(tile / "other.osgb", gridAt(500, 0, 0), 10, {});
    }
    return ok;
}

std::vector<std::string> tileSetChosenFiles() {
    // Per tile, the file expected to be chosen, relative to the set's folder and with forward
    // slashes; tile 5 has none.
    return {
        tileName(0) + "/" + tileName(0) + "_L16_0.osgb",
        tileName(1) + "/" + tileName(1) + ".osgb",
        tileName(2) + "/" + tileName(2) + ".osgb",
        tileName(3) + "/" + tileName(3) + "_L17_0.osgb",
        tileName(4) + "/sub/" + tileName(4) + "_L16_0.osgb",
    };
}

// Tiles sit 100 apart in x, each with triangle-list quadrants that carry normals and no transform;
// the first write to fail ends the set with false.
bool writeBenchmarkTileSet(const std::string& folderText, int tiles, int cells) {
    const fs::path folder(folderText);
    for (int t = 0; t < tiles; ++t) {
        const std::string name = tileName(t);
        if (!writeQuadTile(folder / name, name, 100.0 * t, cells, osg::Matrixd::identity(), false, true)) return false;
    }
    return true;
}

}  // namespace osgb
}  // namespace vantrel_test
