// Draws the finest tiles of a written tile set with the program's GL renderer, as a client would
// show them, into a PNG: tileset_picture <tile-set folder> <png> [width height heading pitch
// [level]]. With a level, the first tiles of that level are drawn beside the finest, from the same
// camera. The README's picture of the example is made with it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <osg/BoundingBox>
#include <stb/stb_image_write.h>

#include "render/OpenglRender.h"
#include "render/RenderCamera.h"
#include "spatial/tileset/TileSetChecks.h"

using namespace vantrel_test;

namespace {

// One mesh in the arrays the renderer takes. positions holds x, y, z floats relative to the tiles'
// centre. uvs holds two floats per vertex with v flipped. pixels holds one packed RGBA word per
// texel. Without an image, pixels stays empty and width and height stay at 0.
struct DrawMesh {
    std::vector<float> positions, uvs;
    std::vector<uint32_t> indices;
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    bool blend = false;
};

// The GL renderer keeps the surface nearest window depth 0.5 in front; with window depths from
// 0.5 (near plane) to 1 (far plane) that is the surface nearest the eye.
PELK::Matrixd depthFromHalf() {
    PELK::Matrixd m;
    // With row vectors, these two entries set the output depth to 0.5 z + 0.5 w. After the divide
    // by w, depth from -1 to 1 thus lands in 0 to 1, and a near-plane point with z = -w gets 0.
    m(2, 2) = 0.5;
    m(3, 2) = 0.5;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tileset_picture <tile-set folder> <png> [width height heading pitch [level]]\n");
        return 2;
    }
    // The size is read only when both width and height are given, and the angles only when both
    // are given. Otherwise the image is 640 x 360 with heading 70 and pitch -40.
    const int width = argc > 4 ? std::atoi(argv[3]) : 640, height = argc > 4 ? std::atoi(argv[4]) : 360;
    const double heading = argc > 6 ? std::atof(argv[5]) : 70.0, pitch = argc > 6 ? std::atof(argv[6]) : -40.0;
    const TileSet set = readTileSet(argv[1]);
    // Problems in the tile set are printed, but the picture is still drawn.
    for (const auto& problem : set.problems) std::fprintf(stderr, "%s\n", problem.c_str());
    const auto finest = finestTiles(set);
    if (finest.empty()) {
        std::fprintf(stderr, "no tiles in %s\n", argv[1]);
        return 1;
    }

    // Index-frame coordinates around the tiles' centre (z up).
    const osg::Matrixd toIndex = osg::Matrixd::inverse(set.rootFrame);
    // The box covers only the finest tiles, so both panels share the same centre and camera,
    // framed on the finest.
    osg::BoundingBoxd box;
    for (const auto& entry : finest)
        for (const TileMesh& mesh : entry.second->meshes)
            for (const osg::Vec3d& p : mesh.positions) box.expandBy(toIndex.preMult(p));
    const osg::Vec3d centre = box.center();

    std::vector<DrawMesh> panels[2];
    std::map<std::string, const ContentTile*> coarse;
    if (argc > 7) {
        for (const ContentTile& tile : set.tiles) {
            TileName name;
            // Only atlas-0 tiles of the requested level are drawn. A second tile with the same
            // node replaces the first in the map.
            if (name.parse(tile.name) && name.atlas == 0 && name.level == std::atoi(argv[7])) coarse[name.node] = &tile;
        }
        if (coarse.empty()) {
            std::fprintf(stderr, "no tiles of level %s in %s\n", argv[7], argv[1]);
            return 1;
        }
    }
    // Without a level, coarse stays empty and panel 1 gets no meshes.
    const std::map<std::string, const ContentTile*>* drawn[2] = {&finest, &coarse};
    for (int panel = 0; panel < 2; ++panel)
        for (const auto& entry : *drawn[panel])
            for (const TileMesh& mesh : entry.second->meshes) {
                DrawMesh m;
                for (const osg::Vec3d& p : mesh.positions) {
                    // Subtracting the centre keeps the coordinates small, so little is lost when
                    // they are turned into floats.
                    const osg::Vec3d q = toIndex.preMult(p) - centre;
                    m.positions.insert(m.positions.end(), {float(q.x()), float(q.y()), float(q.z())});
                }
                // glTF's v = 0 is the image's top row; the renderer's is the bottom row.
                for (const osg::Vec2f& t : mesh.uvs) m.uvs.insert(m.uvs.end(), {t.x(), 1.0f - t.y()});
                // A mesh without one uv pair per vertex gets zeros, so the renderer always
                // receives two floats per vertex.
                if (m.uvs.size() != mesh.positions.size() * 2) m.uvs.assign(mesh.positions.size() * 2, 0.0f);
                m.indices = mesh.indices;
                if (mesh.image >= 0) {
                    const TileImage& image = entry.second->images[size_t(mesh.image)];
                    m.width = image.width;
                    m.height = image.height;
                    m.blend = image.blend;
                    m.pixels.resize(size_t(image.width) * image.height);
                    for (size_t i = 0; i < m.pixels.size(); ++i) {
                        const uint8_t* c = &image.rgba[i * 4];
                        // Red goes in the low byte. For example, opaque red (255, 0, 0, 255)
                        // becomes 0xFF0000FF.
                        m.pixels[i] =
                            uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
                    }
                }
                panels[panel].push_back(std::move(m));
            }

    if (PELK::initRender() != 0) return 1;
    PELK::OpenglRender* render = PELK::currentRender();
    if (!render || render->setViewport(width, height) != 0) return 1;
    PELK::RenderCamera camera;
    camera.aspect = double(width) / height;
    camera.heading = heading;
    camera.pitch = pitch;
    const double radius = box.radius();
    // radius / sin(fov / 2) is the distance at which the bounding sphere just fits the view, and
    // 0.65 brings the camera closer than that. With a fov of 60 and a radius of 100, the distance
    // is 200 * 0.65 = 130.
    camera.distance = radius / std::sin(camera.fov * 0.5 * M_PI / 180.0) * 0.65;
    // The near and far planes bracket the sphere with 20% slack. Near is kept at 1% of the
    // distance or more so it stays positive: 130 - 120 = 10 stays, since 10 is above 1.3.
    camera.near = camera.distance - radius * 1.2;
    camera.far = camera.distance + radius * 1.2;
    if (camera.near < camera.distance * 0.01) camera.near = camera.distance * 0.01;
    camera.updateView();
    const PELK::Matrixf mvp(camera.view * camera.projection * depthFromHalf());
    const float white[4] = {1, 1, 1, 1};
    const int panelCount = coarse.empty() ? 1 : 2;
    std::vector<uint8_t> rgb(size_t(width) * panelCount * height * 3);
    for (int panel = 0; panel < panelCount; ++panel) {
        if (panel > 0) render->setViewport(width, height);
        // Meshes without blending are drawn in the first pass and blended ones in the second, so
        // blended surfaces cover what is already drawn behind them. Blended meshes pass 0.999
        // instead of 1.0 in that argument.
        for (bool opaquePass : {true, false})
            for (const DrawMesh& m : panels[panel]) {
                if (m.blend == opaquePass) continue;
                render->draw(m.positions.data(), m.uvs.data(), m.indices.data(), int(m.positions.size() / 3),
                             int(m.indices.size()), m.pixels.empty() ? nullptr : &m.pixels, m.width, m.height,
                             nullptr, 0, 0, mvp, white, m.blend ? 0.999f : 1.0f, 0.0f);
            }
        const std::shared_ptr<PELK::ImageBuffer> image = PELK::makeImageBuffer(width, height);
        if (!image || render->readBack(width, height, *image) != 0) return 1;
        // Undrawn pixels become a pale sky.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t word = (*image)(x, y);
                // The panels sit side by side, so each output row holds panel 0's width pixels and
                // then panel 1's. With a width of 640 and two panels, row 1 of panel 1 starts at
                // pixel (2 + 1) * 640 = 1920.
                uint8_t* out = &rgb[((size_t(y) * panelCount + panel) * width + x) * 3];
                // A read-back word of 0 counts as undrawn. A pixel drawn as fully transparent
                // black reads the same way.
                if (word == 0) {
                    out[0] = 214, out[1] = 226, out[2] = 238;
                } else {
                    // Only the three low bytes are kept, so alpha is dropped.
                    out[0] = word & 0xFF, out[1] = (word >> 8) & 0xFF, out[2] = (word >> 16) & 0xFF;
                }
            }
    }
    PELK::releaseRender();
    // The row stride covers both panels' pixels, three bytes each.
    if (!stbi_write_png(argv[2], width * panelCount, height, 3, rgb.data(), width * panelCount * 3)) return 1;
    std::printf("%s: %zu finest tiles, %zu of the level beside them, %dx%d\n", argv[2], finest.size(), coarse.size(),
                width * panelCount, height);
    return 0;
}
