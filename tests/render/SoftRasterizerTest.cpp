/*
 * Exercises the software rasteriser. drawMeshPointCloudShader draws a Mesh through a node matrix
 * into a SoftRenderTarget, which keeps colour, depth, world position and normal for each pixel and
 * reads its camera through a pointer. The tests check depth ordering, bit-identical results for
 * any OpenMP thread count, back-face culling through isBackFacing, how material, texture and
 * opacity become a packed colour word, and the position and normal written for each pixel. The
 * last two tests call rasterizeTrianglePointCloud directly on a screen-space triangle to probe the
 * depth limit and unusable corners.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <omp.h>
#include <osg/Math>

#include "core/Texture.h"
#include "render/DrawMeshPointCloud.h"
#include "render/RasterizeTriangle.h"
#include "render/SoftRenderTarget.h"

using namespace PELK;

namespace {

// Width and height in pixels of every Scene's target.
const int kSide = 64;

// The default camera: eye at (-10, 0, 0) looking along +x, z up.
struct Scene {
    // The target draws through this Scene's own camera member, left at its defaults, so a Scene is
    // built in place and used where it stands.
    Scene() {
        target.camera = &camera;
        EXPECT_TRUE(target.resize(kSide, kSide));
    }
    RenderCamera camera;
    SoftRenderTarget target;
};

// Appends the square at x of half size h across y and z, facing -x (toward the default eye),
// or +x when flipped.
void addQuad(Mesh& mesh, float x, float h, bool flipped = false) {
    // With the first three corners (x, -h, -h), (x, -h, h) and (x, h, h), (v1 - v0) x (v2 - v0) =
    // (-4h², 0, 0). The unflipped order therefore faces -x, and swapping the last two indices of
    // each triangle turns it to +x.
    const unsigned first = static_cast<unsigned>(mesh.vertices.size());
    mesh.vertices.emplace_back(x, -h, -h);
    mesh.vertices.emplace_back(x, -h, h);
    mesh.vertices.emplace_back(x, h, h);
    mesh.vertices.emplace_back(x, h, -h);
    if (flipped) {
        mesh.triangles.emplace_back(first, first + 2, first + 1);
        mesh.triangles.emplace_back(first, first + 3, first + 2);
    } else {
        mesh.triangles.emplace_back(first, first + 1, first + 2);
        mesh.triangles.emplace_back(first, first + 2, first + 3);
    }
}

// A grid of cells x cells quads over the square at x = 0 of half size h, facing -x.
void addGrid(Mesh& mesh, int cells, float h) {
    const unsigned first = static_cast<unsigned>(mesh.vertices.size());
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i)
            mesh.vertices.emplace_back(0.0f, -h + 2 * h * i / cells, -h + 2 * h * j / cells);
    for (int j = 0; j < cells; ++j) {
        for (int i = 0; i < cells; ++i) {
            // a, b, c and d are a cell's corners at (i, j), (i + 1, j), (i, j + 1) and (i + 1, j +
            // 1). Both triangles wind like addQuad's and face -x. With 150 cells this gives 151²
            // vertices and 45,000 triangles per grid.
            const unsigned a = first + j * (cells + 1) + i, b = a + 1, c = a + cells + 1, d = c + 1;
            mesh.triangles.emplace_back(a, c, d);
            mesh.triangles.emplace_back(a, d, b);
        }
    }
}

// Compares the four planes bit for bit, sized by the first target's colour count. Any difference
// in summation order or tie handling therefore shows, even where the values would round the same.
bool sameBuffers(const SoftRenderTarget& a, const SoftRenderTarget& b) {
    const size_t n = static_cast<size_t>(a.colour->count);
    return std::memcmp(a.depth->data.get(), b.depth->data.get(), n * sizeof(double)) == 0 &&
           std::memcmp(a.colour->data.get(), b.colour->data.get(), n * sizeof(unsigned int)) == 0 &&
           std::memcmp(a.position->data.get(), b.position->data.get(), n * sizeof(osg::Vec3d)) == 0 &&
           std::memcmp(a.normal->data.get(), b.normal->data.get(), n * sizeof(osg::Vec3d)) == 0;
}

// Counts non-zero colour words; the tests read zero as a pixel nothing was drawn to.
int drawnPixels(const SoftRenderTarget& target) {
    int n = 0;
    for (int i = 0; i < target.colour->count; ++i) n += target.colour->data[i] != 0u;
    return n;
}

class ThreadCount {
public:
    // Sets the OpenMP thread count for its scope and restores the previous maximum on destruction,
    // so later tests are unaffected.
    explicit ThreadCount(int n) : saved(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(saved); }

private:
    int saved;
};

}  // namespace

TEST(SoftRasterizer, NearerSurfaceWinsInEitherDrawOrder) {
    Scene orders[2];
    for (int order = 0; order < 2; ++order) {
        Mesh mesh;
        // Order 0 lists the square at x = 0 of half size 1 first, and order 1 lists the square at
        // x = 1 of half size 2 first. Both orders must give identical buffers.
        addQuad(mesh, order == 0 ? 0.0f : 1.0f, order == 0 ? 1.0f : 2.0f);
        addQuad(mesh, order == 0 ? 1.0f : 0.0f, order == 0 ? 2.0f : 1.0f);
        mesh.computeFaceNormals();
        drawMeshPointCloudShader(orders[order].target, mesh, Matrixd());
    }
    EXPECT_TRUE(sameBuffers(orders[0].target, orders[1].target));
    // Each drawn pixel is classified by the x of its stored position; the sum check at the end
    // proves that no pixel landed anywhere else.
    int nearPixels = 0, farPixels = 0;
    const SoftRenderTarget& t = orders[0].target;
    for (int i = 0; i < t.colour->count; ++i) {
        if (t.colour->data[i] == 0u) continue;
        const osg::Vec3d& p = t.position->data[i];
        if (std::fabs(p.x()) < 1e-9) ++nearPixels;
        if (std::fabs(p.x() - 1.0) < 1e-9) {
            ++farPixels;
            // Its ray passes the near square's plane at 10/11 of (y, z): only past the square's edge.
            EXPECT_FALSE(std::fabs(p.y()) < 0.8 && std::fabs(p.z()) < 0.8);
        }
    }
    EXPECT_GT(nearPixels, 100);
    EXPECT_GT(farPixels, 100);
    EXPECT_EQ(nearPixels + farPixels, drawnPixels(t));
}

TEST(SoftRasterizer, EqualDepthKeepsLowerTriangleOnAnyThreadCount) {
    // Three coincident layers told apart by their face normals; the first must win everywhere.
    // 135,000 triangles: the layers fall into different batches of the drawing.
    Mesh mesh;
    for (int layer = 0; layer < 3; ++layer) addGrid(mesh, 150, 3.0f);
    const size_t perLayer = mesh.triangles.size() / 3;
    for (size_t i = 0; i < mesh.triangles.size(); ++i) {
        // Layer k = i / perLayer gets the normal (-1, 0.2 k, 0), normalised, so the stored normal
        // tells which layer won a pixel. The first layer's normal is exactly (-1, 0, 0).
        osg::Vec3f n(-1.0f, 0.2f * static_cast<float>(i / perLayer), 0.0f);
        n.normalize();
        mesh.faceNormals.push_back(n);
    }
    const osg::Vec3d firstLayerNormal(mesh.faceNormals[0]);

    Scene reference;
    {
        // One thread gives the reference. There, every drawn pixel must carry the first layer's
        // normal, so at equal depth the earlier triangle is kept.
        ThreadCount one(1);
        drawMeshPointCloudShader(reference.target, mesh, Matrixd());
    }
    EXPECT_GT(drawnPixels(reference.target), kSide * kSide / 3);
    for (int i = 0; i < reference.target.colour->count; ++i) {
        if (reference.target.colour->data[i] == 0u) continue;
        ASSERT_LT((reference.target.normal->data[i] - firstLayerNormal).length(), 1e-12) << "pixel " << i;
    }
    for (int threads : {2, 8}) {
        ThreadCount count(threads);
        Scene scene;
        drawMeshPointCloudShader(scene.target, mesh, Matrixd());
        // Two and eight threads must reproduce the one-thread buffers bit for bit, ties included.
        EXPECT_TRUE(sameBuffers(reference.target, scene.target)) << threads << " threads";
    }
}

TEST(SoftRasterizer, BackFacesDrawNothing) {
    Scene scene;
    struct Case {
        osg::Vec3d normal;
        bool back;
    } cases[] = {{{-1, 0, 0}, false}, {{1, 0, 0}, true}, {{0, 1, 0}, true}, {{0, 0, -1}, true}};
    // With the eye at (-10, 0, 0), only the normal toward the eye is front-facing. (0, 1, 0) and
    // (0, 0, -1) lie at right angles to the line of sight and still count as back-facing.
    for (const Case& c : cases)
        EXPECT_EQ(isBackFacing(scene.target, c.normal, osg::Vec3d(0, 0, 0), Matrixd()), c.back) << c.normal.x();
    // Through the node matrix: the eye (-10, 0, 0) is at (10, 0, 0) in mesh space.
    const Matrixd moved = Matrixd::translate(-20.0, 0.0, 0.0);
    // The last argument is the inverse node matrix, which carries the eye into mesh space. With
    // the node moving the mesh by -20 in x, the eye lands at (10, 0, 0), so the facing flips.
    EXPECT_TRUE(isBackFacing(scene.target, osg::Vec3d(-1, 0, 0), osg::Vec3d(0, 0, 0), Matrixd::inverse(moved)));
    EXPECT_FALSE(isBackFacing(scene.target, osg::Vec3d(1, 0, 0), osg::Vec3d(0, 0, 0), Matrixd::inverse(moved)));

    Mesh away;
    addQuad(away, 0.0f, 2.0f, true);
    away.computeFaceNormals();
    // A quad wound to face +x, away from the default eye, leaves every colour word zero.
    drawMeshPointCloudShader(scene.target, away, Matrixd());
    EXPECT_EQ(drawnPixels(scene.target), 0);
}

TEST(SoftRasterizer, ColourRules) {
    auto texel = std::make_shared<Texture>();
    const unsigned char rgba[4] = {0x30, 0x20, 0x10, 0xFF};
    ASSERT_TRUE(texel->setData(rgba, 1, 1, 4, false));
    struct Case {
        const char* name;
        bool withMaterial;
        osg::Vec4f colour;
        float opacity;
        bool textured;
        unsigned int word;
    } cases[] = {
        {"no material", false, {}, 1.0f, false, 0xFFFFFFFFu},
        {"material colour", true, {0.5f, 0.25f, 1.0f, 1.0f}, 1.0f, false, 127u | 63u << 8 | 255u << 16 | 255u << 24},
        {"out of range channels", true, {-0.5f, 2.0f, -0.001f, 1.0f}, 1.0f, false, 0xFF00FFFFu},
        {"half opacity", true, {1.0f, 1.0f, 1.0f, 1.0f}, 0.5f, false, 0x7FFFFFFFu},
        {"texture", true, {0.1f, 0.1f, 0.1f, 0.1f}, 1.0f, true, 0xFF102030u},
        {"texture, half opacity", true, {0.1f, 0.1f, 0.1f, 0.1f}, 0.5f, true, 0x7F102030u},
    };
    for (const Case& c : cases) {
        Scene scene;
        Mesh mesh;
        addQuad(mesh, 0.0f, 2.0f);
        // All texture coordinates sit at the single texel, so every pixel samples it.
        mesh.uvs.assign(4, osg::Vec2f(0.5f, 0.5f));
        mesh.computeFaceNormals();
        if (c.withMaterial) {
            mesh.material = std::make_shared<Material>();
            mesh.material->color = c.colour;
            mesh.material->opacity = c.opacity;
            if (c.textured) mesh.material->diffuseTexture = texel;
        }
        drawMeshPointCloudShader(scene.target, mesh, Matrixd());
        // Words pack red in the low byte up to alpha in the high byte. Channels are scaled by 255
        // and cut rather than rounded: 0.5 gives 127, 0.25 gives 63, and opacity 0.5 makes alpha
        // 0x7F. Without a material the word is opaque white. With a texture, the texel's 0x30,
        // 0x20, 0x10 replace the material colour, giving 0xFF102030.
        EXPECT_EQ((*scene.target.colour)(kSide / 2, kSide / 2), c.word) << c.name;
    }
}

TEST(SoftRasterizer, PositionsAndNormalsAreTheSurfaceAtPixelCentres) {
    Scene scene;
    Mesh mesh;
    mesh.vertices = {{0.0f, -2.0f, -1.5f}, {0.8f, -1.0f, 2.0f}, {-0.5f, 2.5f, 0.5f}};
    mesh.triangles = {{0, 1, 2}};
    mesh.computeFaceNormals();
    // Turned about z and moved: the eye must see the front.
    const Matrixd node = Matrixd::rotate(osg::DegreesToRadians(20.0), osg::Vec3d(0, 0, 1)) *
                         Matrixd::translate(0.5, 0.3, -0.2);
    // Checked first, so the drawing below is known to face the eye after the 20 degree turn and
    // the shift.
    ASSERT_FALSE(isBackFacing(scene.target, osg::Vec3d(mesh.faceNormals[0]), osg::Vec3d(mesh.vertices[0]),
                              Matrixd::inverse(node)));
    drawMeshPointCloudShader(scene.target, mesh, node);

    // transform3x3 drops the translation, and the node otherwise holds only a rotation, so the
    // transformed, normalised face normal is the world normal with no inverse transpose needed.
    osg::Vec3d expectedNormal = Matrixd::transform3x3(osg::Vec3d(mesh.faceNormals[0]), node);
    expectedNormal.normalize();
    const osg::Vec3d planePoint = osg::Vec3d(mesh.vertices[0]) * node;
    // The plane's normal in double: the float face normal is good to 1e-7 only.
    osg::Vec3d planeNormal = (osg::Vec3d(mesh.vertices[1]) * node - planePoint) ^
                             (osg::Vec3d(mesh.vertices[2]) * node - planePoint);
    planeNormal.normalize();
    const Matrixd viewProjection = scene.camera.view * scene.camera.projection;
    int drawn = 0;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            if ((*scene.target.colour)(x, y) == 0u) continue;
            ++drawn;
            const osg::Vec3d p = (*scene.target.position)(x, y);
            EXPECT_NEAR((p - planePoint) * planeNormal, 0.0, 1e-12);
            const osg::Vec4d clip = osg::Vec4d(p, 1.0) * viewProjection;
            // A stored position, projected by the camera, must land back on its own pixel: (ndc +
            // 1) * kSide / 2 + 0.5 equals the column, and likewise the row. Row 0 therefore lies
            // at ndc y = -1.
            EXPECT_NEAR((clip.x() / clip.w() + 1.0) * kSide * 0.5 + 0.5, x, 1e-6);
            EXPECT_NEAR((clip.y() / clip.w() + 1.0) * kSide * 0.5 + 0.5, y, 1e-6);
            EXPECT_LT(((*scene.target.normal)(x, y) - expectedNormal).length(), 1e-12);
        }
    }
    EXPECT_GT(drawn, 200);
}

TEST(SoftRasterizer, DepthUpToOneIsWritten) {
    struct Case {
        double z;
        bool written;
    } cases[] = {{0.5, true}, {1.0, true}, {1.0 + 1e-9, false}, {-0.5, true}};
    for (const Case& c : cases) {
        auto colour = makeImageBuffer(8, 8);
        auto depth = makeDepthBuffer(8, 8);
        std::fill(colour->data.get(), colour->data.get() + colour->count, 0u);
        // Depth starts at 100, so the depth test never hides a fragment and only the z limit
        // decides whether pixel (0, 0) is written.
        std::fill(depth->data.get(), depth->data.get() + depth->count, 100.0);
        ScreenTriangle t;
        // Pixel (0, 0) is the first corner itself: weights (1, 0, 0), depth exactly z.
        t.corner[0].set(0, 0, c.z, 1);
        t.corner[1].set(4, 0, c.z, 1);
        t.corner[2].set(0, 4, c.z, 1);
        PointCloudShader shader;
        rasterizeTrianglePointCloud(t, shader, *colour, *depth, nullptr, nullptr);
        EXPECT_EQ((*colour)(0, 0) != 0u, c.written) << c.z;
        // Depth 1 is kept and 1 + 1e-9 is refused, while -0.5 is still written.
        if (c.written) {
            EXPECT_EQ((*depth)(0, 0), c.z);
        }
    }
}

TEST(SoftRasterizer, TriangleFarOutsideOrNotANumberDrawsNothing) {
    auto colour = makeImageBuffer(8, 8);
    auto depth = makeDepthBuffer(8, 8);
    std::fill(colour->data.get(), colour->data.get() + colour->count, 0u);
    std::fill(depth->data.get(), depth->data.get() + depth->count, 100.0);
    const double far = 1e300;
    const double cases[][6] = {{-far, -far, -far + 4, -far, -far, -far + 4},
                               {far, far, far + 4, far, far, far + 4},
                               {NAN, 0, 4, 0, 0, 4}};
    PointCloudShader shader;
    for (const auto& c : cases) {
        ScreenTriangle t;
        t.corner[0].set(c[0], c[1], 0.5, 1);
        t.corner[1].set(c[2], c[3], 0.5, 1);
        t.corner[2].set(c[4], c[5], 0.5, 1);
        // The position and normal buffers are passed as null, so only colour and depth can be
        // written.
        rasterizeTrianglePointCloud(t, shader, *colour, *depth, nullptr, nullptr);
    }
    // None of the triangles, whether placed at ±1e300 or given a NaN corner, may touch a pixel.
    for (int i = 0; i < colour->count; ++i) EXPECT_EQ(colour->data[i], 0u) << i;
}
