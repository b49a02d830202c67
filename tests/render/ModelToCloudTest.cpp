/*
 * Tests the soft-render path from a model to a point cloud. It checks where the view cameras sit
 * around the model's bound, that a unit cube's points lie on its faces with face normals, and that
 * texture and vertex colours reach the points. Empty scenes and bad pixel sizes give an empty
 * cloud, with an error logged only for the bad sizes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <osg/Math>

#include "render/ModelToCloud.h"
#include "render/SoftRenderFixtures.h"
#include "support/LogCapture.h"

using namespace PELK;
using namespace vantrel_test;

namespace {

// Camera i has heading kHeadings[i / 4] and pitch kPitches[i % 4]; six headings by four pitches
// give the 24 cameras.
const double kHeadings[] = {0, 60, 120, 180, 240, 300};
const double kPitches[] = {0, -20, -40, -60};

// A unit quad in z = 0 whose uvs span the texture, so x + 0.5 and y + 0.5 map straight to u and v.
std::shared_ptr<Mesh> texturedQuad(int textureSide) {
    auto quad = std::make_shared<Mesh>();
    quad->vertices = {{-0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f}};
    quad->uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    quad->triangles = {{0, 1, 2}, {0, 2, 3}};
    quad->material = std::make_shared<Material>();
    quad->material->diffuseTexture = distinctTexture(textureSide, textureSide);
    return quad;
}

}  // namespace

TEST(ModelToCloud, ViewCamerasOfUnitCube) {
    const auto cube = modelOf({unitCube()});
    const std::vector<RenderCamera> cameras = cloudViewCameras(cube->bound, {64, 50.0f});
    ASSERT_EQ(cameras.size(), 24u);
    // The cube's bounding radius is half its diagonal, sqrt(3)/2. The distance fits that sphere in
    // half the 50 degree field of view: d = 0.866 / tan(25°) ≈ 1.857.
    const double r = std::sqrt(3.0) / 2.0;
    const double d = r / std::tan(osg::DegreesToRadians(25.0));
    for (size_t i = 0; i < cameras.size(); ++i) {
        const RenderCamera& c = cameras[i];
        EXPECT_EQ(c.heading, kHeadings[i / 4]);
        EXPECT_EQ(c.pitch, kPitches[i % 4]);
        EXPECT_NEAR(c.eye.length(), d, 1e-9) << i;
        EXPECT_NEAR(c.eye.z(), d * std::sin(osg::DegreesToRadians(-c.pitch)), 1e-9) << i;
        // Pitches are zero or negative and the eye height is d·sin(-pitch), so no camera is below
        // the centre.
        EXPECT_GE(c.eye.z(), -1e-12) << i;
        EXPECT_EQ(c.near, 0.001);
        // Far reaches the back of the bound sphere, at eye distance plus radius.
        EXPECT_NEAR(c.far, r + d, 1e-12);
        EXPECT_EQ(c.fov, 50.0);
        EXPECT_EQ(c.aspect, 1.0);
    }
}

TEST(ModelToCloud, CubeCloudLiesOnItsFacesWithTheirNormals) {
    const auto cube = modelOf({unitCube()});
    const int N = 96;
    const auto cloud = modelToCloudSoftRender(*cube, {N, 50.0f});
    ASSERT_NE(cloud, nullptr);
    ASSERT_GT(cloud->points.size(), 1000u);
    int perFace[6] = {};
    for (const CloudPoint& p : cloud->points) {
        // The normal is one of the six axes; the point lies on that face.
        int axis = -1;
        for (int a = 0; a < 3; ++a)
            if (std::fabs(std::fabs(p.normal[a]) - 1.0f) < 1e-6f) axis = a;
        ASSERT_GE(axis, 0);
        const float sign = p.normal[axis] > 0 ? 1.0f : -1.0f;
        EXPECT_NEAR(p.position[axis], 0.5f * sign, 1e-5f);
        for (int a = 0; a < 3; ++a) EXPECT_LE(std::fabs(p.position[a]), 0.5f + 1e-5f);
        // Face index is 2·axis, plus 1 on the positive side, so index 4 is -z.
        ++perFace[2 * axis + (sign > 0)];
        EXPECT_EQ(p.colour, osg::Vec4f(1, 1, 1, 1));
    }
    // Every face but the bottom (-z) is seen.
    for (int f = 0; f < 6; ++f) {
        // Since no camera is below the centre, the -z face gets no points.
        if (f == 4)
            EXPECT_EQ(perFace[f], 0) << "seen from below";
        else
            EXPECT_GT(perFace[f], 100) << "face " << f;
    }
}

TEST(ModelToCloud, TexturedQuadColoursMatchTheTexture) {
    const int side = 4;
    const auto model = modelOf({texturedQuad(side)});
    const auto cloud = modelToCloudSoftRender(*model, {128, 50.0f});
    ASSERT_GT(cloud->points.size(), 1000u);
    int checked = 0;
    for (const CloudPoint& p : cloud->points) {
        EXPECT_NEAR(p.position.z(), 0.0f, 1e-6f);
        // With side 4, x = 0.1 gives u = 2.4, which is texel column 2.
        const float u = (p.position.x() + 0.5f) * side, v = (p.position.y() + 0.5f) * side;
        // Texel borders are left out: the texture coordinate and the position round differently.
        if (std::fabs(u - std::round(u)) < 1e-3f || std::fabs(v - std::round(v)) < 1e-3f) continue;
        const uint32_t texel = textureColour(static_cast<int>(u), static_cast<int>(v));
        // Unpacks the texel low byte first as red, green, blue and alpha, each divided by 255.
        const osg::Vec4f expected((texel & 0xFF) / 255.0f, ((texel >> 8) & 0xFF) / 255.0f,
                                  ((texel >> 16) & 0xFF) / 255.0f, (texel >> 24) / 255.0f);
        ASSERT_EQ(p.colour, expected) << p.position.x() << "," << p.position.y();
        ++checked;
    }
    EXPECT_GT(checked, 1000);
}

TEST(ModelToCloud, VertexColoursMultiplyTheMaterial) {
    // Red along the left edge, blue along the right, on a material of colour (1, 0.5, 1).
    auto quad = std::make_shared<Mesh>();
    quad->vertices = {{-0.5f, -0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {0.5f, 0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f}};
    quad->colors = {{1, 0, 0}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}};
    quad->triangles = {{0, 1, 2}, {0, 2, 3}};
    quad->material = std::make_shared<Material>();
    quad->material->color.set(1.0f, 0.5f, 1.0f, 1.0f);
    const auto model = modelOf({quad});
    const auto cloud = modelToCloudSoftRender(*model, {128, 50.0f});
    ASSERT_GT(cloud->points.size(), 1000u);
    for (const CloudPoint& p : cloud->points) {
        const float u = p.position.x() + 0.5f;
        // Vertex colour times material colour. Red falls from 1 at the left edge (u = 0) to 0 at
        // the right (u = 1) while blue rises. Green stays zero because the material's 0.5
        // multiplies a zero vertex green.
        EXPECT_NEAR(p.colour.r(), 1.0f - u, 0.01f) << p.position.x();
        EXPECT_EQ(p.colour.g(), 0.0f);
        EXPECT_NEAR(p.colour.b(), u, 0.01f) << p.position.x();
        EXPECT_EQ(p.colour.a(), 1.0f);
    }
}

TEST(ModelToCloud, NothingSeenOrNoTargetGivesAnEmptyCloud) {
    auto noRoot = std::make_shared<Model>();
    noRoot->bound = modelOf({unitCube()})->bound;
    auto black = texturedQuad(1);
    // No texture and an all-zero colour, so nothing visible is drawn.
    black->material->diffuseTexture.reset();
    black->material->color.set(0, 0, 0, 0);
    struct Case {
        const char* name;
        std::shared_ptr<Model> model;
        int pixelSize;
        bool error;
    } cases[] = {
        {"no root", noRoot, 32, false},
        {"transparent black", modelOf({black}), 32, false},
        {"no pixels", modelOf({unitCube()}), 0, true},
        {"too many pixels", modelOf({unitCube()}), SoftRenderTarget::kMaxSide + 1, true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        const auto cloud = modelToCloudSoftRender(*c.model, {c.pixelSize, 50.0f});
        ASSERT_NE(cloud, nullptr) << c.name;
        EXPECT_TRUE(cloud->points.empty()) << c.name;
        // An error is logged only for the pixel-size cases; the empty scenes just give no points.
        EXPECT_EQ(log.count(google::GLOG_ERROR) > 0, c.error) << c.name;
    }
}
