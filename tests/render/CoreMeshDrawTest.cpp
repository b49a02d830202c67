// The renderer draws the model core's own arrays: mesh vertices, uvs and triangles and texture
// pixels go in as they are stored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/Mesh.h"
#include "core/Texture.h"
#include "render/OpenglRender.h"

using namespace PELK;

static_assert(sizeof(osg::Vec3f) == 3 * sizeof(float), "positions are drawn as packed floats");
static_assert(sizeof(osg::Vec2f) == 2 * sizeof(float), "uvs are drawn as packed floats");
static_assert(sizeof(osg::Vec3ui) == 3 * sizeof(uint32_t), "triangles are drawn as packed indices");

namespace {

int drawMesh(OpenglRender& render, const Mesh& mesh) {
    const Material& material = *mesh.material;
    const Texture* diffuse = material.diffuseTexture.get();
    const Texture* alpha = material.opacityTexture.get();
    const float white[4] = {1, 1, 1, 1};
    return render.draw(mesh.vertices[0].ptr(), mesh.uvs[0].ptr(), mesh.triangles[0].ptr(),
                       static_cast<int>(mesh.vertices.size()),
                       static_cast<int>(mesh.triangles.size() * 3),
                       diffuse ? &diffuse->pixels : nullptr, diffuse ? diffuse->width : 0,
                       diffuse ? diffuse->height : 0, alpha ? &alpha->pixels : nullptr,
                       alpha ? alpha->width : 0, alpha ? alpha->height : 0, Matrixf(),
                       diffuse ? white : material.color.ptr(), material.opacity, 0.0f);
}

}  // namespace

TEST(CoreMeshDraw, TexturedMeshWithOpacityTexture) {
    ASSERT_EQ(initRender(), 0);
    OpenglRender* render = currentRender();
    ASSERT_NE(render, nullptr);

    // 3 x 2 RGB texels, first row of the image first; the lower level is built but not drawn.
    const int w = 3;
    const int h = 2;
    const std::vector<unsigned char> rgb = {250, 0, 0,   0, 250, 0,   0, 0, 250,
                                            200, 200, 0, 0, 200, 200, 200, 0, 200};
    auto diffuse = std::make_shared<Texture>();
    ASSERT_TRUE(diffuse->setData(rgb.data(), w, h, 3, true));
    auto opacity = std::make_shared<Texture>();
    const std::vector<unsigned char> grey(w * h, 128);
    ASSERT_TRUE(opacity->setData(grey.data(), w, h, 1, false));

    Mesh mesh;
    mesh.vertices = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    mesh.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    mesh.triangles = {{0, 1, 2}, {0, 2, 3}};
    mesh.material = std::make_shared<Material>();
    mesh.material->diffuseTexture = diffuse;

    ASSERT_EQ(render->setViewport(w, h), 0);
    ASSERT_EQ(drawMesh(*render, mesh), 0);
    auto image = makeImageBuffer(w, h);
    ASSERT_EQ(render->readBack(w, h, *image), 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) EXPECT_EQ((*image)(x, y), diffuse->pixels[y * w + x]);
    }

    // Half opacity from the grey texture's red channel, blended over the clear: colour halved,
    // the cleared alpha 0 kept.
    mesh.material->opacityTexture = opacity;
    ASSERT_EQ(render->setViewport(w, h), 0);
    ASSERT_EQ(drawMesh(*render, mesh), 0);
    ASSERT_EQ(render->readBack(w, h, *image), 0);
    const uint32_t drawn = (*image)(0, 0);
    EXPECT_NEAR(int(drawn & 0xFF), 125, 1);
    EXPECT_EQ(drawn >> 8 & 0xFF, 0u);
    EXPECT_EQ(drawn >> 24, 0u);

    EXPECT_EQ(releaseRender(), 0);
}
