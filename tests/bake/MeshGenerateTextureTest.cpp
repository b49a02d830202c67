// The whole bake: atlas, views, texels and the new material.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>

#include "BakeTestSupport.h"
#include "bake/MeshGenerateTexture.h"
#include "platform/util/WorkerThreads.h"
#include "render/OpenglRender.h"
#include "support/LogCapture.h"

using namespace PELK;
using namespace bake_test;

namespace {

class Generate : public BothViewPaths {
protected:
    TextureGenOptions options(Model& source, int size) const {
        TextureGenOptions o;
        o.source = &source;
        o.size = size;
        o.cpuRender = cpu();
        return o;
    }
};

std::string pathName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Cpu" : "Gl"; }

// Unit cubes, each face two triangles over its own four vertices, coloured per cube.
struct Cubes {
    std::shared_ptr<Mesh> target = std::make_shared<Mesh>();
    std::shared_ptr<Model> source;
    std::vector<int> cubeOfFace;
    std::vector<uint32_t> colours;

    explicit Cubes(const std::vector<osg::Vec3f>& corners) {
        const float rgb[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        std::vector<std::shared_ptr<Mesh>> meshes;
        for (size_t c = 0; c < corners.size(); ++c) {
            auto cube = std::make_shared<Mesh>();
            const osg::Vec3f o = corners[c];
            const osg::Vec3f X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
            const osg::Vec3f frames[6][3] = {{o, Y, X}, {o + Z, X, Y}, {o, X, Z}, {o + Y, Z, X}, {o, Z, Y}, {o + X, Y, Z}};
            for (const auto& f : frames) {
                const osg::Vec3f quad[4] = {f[0], f[0] + f[1], f[0] + f[1] + f[2], f[0] + f[2]};
                const uint32_t base = static_cast<uint32_t>(target->vertices.size());
                const uint32_t local = static_cast<uint32_t>(cube->vertices.size());
                for (const osg::Vec3f& p : quad) {
                    target->vertices.push_back(p);
                    cube->vertices.push_back(p);
                }
                target->triangles.emplace_back(base, base + 1, base + 2);
                target->triangles.emplace_back(base, base + 2, base + 3);
                cube->triangles.emplace_back(local, local + 1, local + 2);
                cube->triangles.emplace_back(local, local + 2, local + 3);
                cubeOfFace.insert(cubeOfFace.end(), {static_cast<int>(c), static_cast<int>(c)});
            }
            cube->uvs.resize(cube->vertices.size());
            cube->material = colourMaterial(rgb[c % 3][0], rgb[c % 3][1], rgb[c % 3][2]);
            colours.push_back(rgba(rgb[c % 3][0] * 255, rgb[c % 3][1] * 255, rgb[c % 3][2] * 255));
            meshes.push_back(cube);
        }
        target->computeBound();
        source = modelOf(meshes);
    }
};

// Bilinear look-up with v = 0 at the last row, as the GL renderer samples the baked texture.
osg::Vec4f bilinear(const TextureLod& texture, float u, float v) {
    const float x = u * texture.width - 0.5f, y = v * texture.height - 0.5f;
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    osg::Vec4f sum;
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            const int cx = std::min(texture.width - 1, std::max(0, x0 + dx));
            const int cy = std::min(texture.height - 1, std::max(0, y0 + dy));
            const uint32_t w = texture.pixels[static_cast<size_t>(texture.height - 1 - cy) * texture.width + cx];
            const float weight = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
            sum += osg::Vec4f(red(w), green(w), blue(w), alpha(w)) * weight;
        }
    }
    return sum;
}

}  // namespace

TEST_P(Generate, CubesGetTheirOwnColoursThroughTheAtlas) {
    Cubes cubes({{0, 0, 0}, {2, 2, 1.5f}, {4, 0.5f, 3}});
    TextureGenOptions o = options(*cubes.source, 128);
    o.rgb = true;
    const size_t faces = cubes.target->triangles.size();
    ASSERT_TRUE(meshGenerateTexture(*cubes.target, o));
    EXPECT_NEAR(o.texelsPerUnit, 128 / meshRadius(*cubes.target), 1e-9);
    const Mesh& mesh = *cubes.target;
    ASSERT_EQ(mesh.triangles.size(), faces);
    ASSERT_EQ(mesh.uvs.size(), mesh.vertices.size());
    const Texture& texture = *mesh.material->diffuseTexture;
    EXPECT_EQ(texture.channels, 3);
    for (const osg::Vec2f& uv : mesh.uvs) {
        EXPECT_GE(uv.x(), 0.0f);
        EXPECT_LE(uv.x(), 1.0f);
        EXPECT_GE(uv.y(), 0.0f);
        EXPECT_LE(uv.y(), 1.0f);
    }
    // Bilinear samples anywhere inside a face, up to its edges, read only its cube's colour.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (size_t f = 0; f < faces; ++f) {
        const osg::Vec3ui& t = mesh.triangles[f];
        const uint32_t colour = cubes.colours[cubes.cubeOfFace[f]];
        const osg::Vec4f expected(red(colour), green(colour), blue(colour), 255);
        for (int i = 0; i < 40; ++i) {
            osg::Vec3f b(unit(random), unit(random), unit(random));
            b /= b.x() + b.y() + b.z();
            const osg::Vec2f uv = mesh.uvs[t[0]] * b.x() + mesh.uvs[t[1]] * b.y() + mesh.uvs[t[2]] * b.z();
            const osg::Vec4f got = bilinear(texture, uv.x(), uv.y());
            EXPECT_LE((got - expected).length(), 1.5f) << "face " << f << " cube " << cubes.cubeOfFace[f];
        }
    }
}

// For a viewer whose screen pixel spans `pixelTexels` texels: every texel outside the charts
// carries the colour of the chart nearest to it, and bilinear samples up to half a pixel outside
// a face read its own colour only.
TEST_P(Generate, TexelsOutsideChartsCarryTheNearestChartsColour) {
    for (const double pixelTexels : {1.5, 6.0}) {
        SCOPED_TRACE(pixelTexels);
        Cubes cubes({{0, 0, 0}, {2, 2, 1.5f}, {4, 0.5f, 3}});
        TextureGenOptions o = options(*cubes.source, 64);
        o.padding = 0;
        o.viewerPixel = pixelTexels * meshRadius(*cubes.target) / o.size;
        ASSERT_TRUE(meshGenerateTexture(*cubes.target, o));
        const Mesh& mesh = *cubes.target;
        const Texture& texture = *mesh.material->diffuseTexture;
        const int W = texture.width, H = texture.height;
        auto corner = [&](uint32_t v) { return osg::Vec2f(mesh.uvs[v].x() * W, mesh.uvs[v].y() * H); };

        // Per cube, the Chebyshev distance of every texel to the texels whose centres its faces hold.
        const size_t cubeCount = cubes.colours.size();
        std::vector<std::vector<int>> distance(cubeCount, std::vector<int>(size_t(W) * H, INT32_MAX));
        for (size_t c = 0; c < cubeCount; ++c) {
            std::vector<int> ring;
            for (size_t f = 0; f < mesh.triangles.size(); ++f) {
                if (cubes.cubeOfFace[f] != int(c)) continue;
                const osg::Vec2f A[3] = {corner(mesh.triangles[f][0]), corner(mesh.triangles[f][1]),
                                         corner(mesh.triangles[f][2])};
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        const osg::Vec2f p(x + 0.5f, y + 0.5f);
                        float side[3];
                        for (int i = 0; i < 3; ++i) {
                            const osg::Vec2f e = A[(i + 1) % 3] - A[i], q = p - A[i];
                            side[i] = e.x() * q.y() - e.y() * q.x();
                        }
                        const bool in = (side[0] >= 0 && side[1] >= 0 && side[2] >= 0) ||
                                        (side[0] <= 0 && side[1] <= 0 && side[2] <= 0);
                        if (in && distance[c][size_t(y) * W + x] != 0) {
                            distance[c][size_t(y) * W + x] = 0;
                            ring.push_back(y * W + x);
                        }
                    }
            }
            for (size_t head = 0; head < ring.size(); ++head) {
                const int x = ring[head] % W, y = ring[head] / W;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (x + dx < 0 || y + dy < 0 || x + dx >= W || y + dy >= H) continue;
                        int& d = distance[c][size_t(y + dy) * W + x + dx];
                        if (d != INT32_MAX) continue;
                        d = distance[c][ring[head]] + 1;
                        ring.push_back((y + dy) * W + x + dx);
                    }
            }
        }
        auto near = [](uint32_t a, uint32_t b) {
            return std::abs(red(a) - red(b)) <= 2 && std::abs(green(a) - green(b)) <= 2 && std::abs(blue(a) - blue(b)) <= 2;
        };
        int wrong = 0, compared = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                size_t best = 0;
                int first = INT32_MAX, second = INT32_MAX;
                for (size_t c = 0; c < cubeCount; ++c) {
                    const int d = distance[c][size_t(y) * W + x];
                    if (d < first) {
                        second = first;
                        first = d;
                        best = c;
                    } else {
                        second = std::min(second, d);
                    }
                }
                // A chart's copied texels follow its edges within a texel (a centre on an edge, a
                // view pixel at the edge that drew nothing): texels within a ring of the middle
                // between two cubes may go either way.
                if (second <= first + 1) continue;
                ++compared;
                wrong += !near(bakedTexel(texture, x, y), cubes.colours[best]);
            }
        EXPECT_EQ(wrong, 0) << "of " << compared << " texels, " << W << "x" << H;

        // Samples half a pixel outside every edge of every face, along the edge.
        int bleeding = 0;
        for (size_t f = 0; f < mesh.triangles.size(); ++f) {
            const uint32_t colour = cubes.colours[cubes.cubeOfFace[f]];
            const osg::Vec4f expected(red(colour), green(colour), blue(colour), 255);
            const osg::Vec2f A[3] = {corner(mesh.triangles[f][0]), corner(mesh.triangles[f][1]),
                                     corner(mesh.triangles[f][2])};
            const osg::Vec2f centre = (A[0] + A[1] + A[2]) / 3.0f;
            for (int i = 0; i < 3; ++i) {
                const osg::Vec2f e = A[(i + 1) % 3] - A[i];
                osg::Vec2f out(e.y(), -e.x());
                out.normalize();
                if (out * (A[i] - centre) < 0) out = -out;
                for (int k = 0; k <= 10; ++k) {
                    const osg::Vec2f p = A[i] + e * (k / 10.0f) + out * float(0.5 * pixelTexels);
                    bleeding += (bilinear(texture, p.x() / W, p.y() / H) - expected).length() > 2.0f;
                }
            }
        }
        EXPECT_EQ(bleeding, 0);
    }
}

// Faces too small for the atlas's tolerances are left out of it. Each pair here hangs off a
// cube's corner: the first face shares the corner with the cube's charts, the second only a vertex
// of the first. Both show their cube's colour, not what lies at the texture's corner.
TEST_P(Generate, FacesLeftOutOfTheAtlasShowTheChartBesideThem) {
    Cubes cubes({{0, 0, 0}, {2, 2, 1.5f}, {4, 0.5f, 3}});
    Mesh& mesh = *cubes.target;
    std::vector<std::pair<size_t, int>> small;  // face, cube
    for (int c = 0; c < 3; ++c) {
        const uint32_t corner = 24 * c;  // the first vertex of the cube's first face
        const osg::Vec3f p = mesh.vertices[corner];
        const uint32_t a = uint32_t(mesh.vertices.size());
        for (const osg::Vec3f& d : {osg::Vec3f(-1e-4f, 0, 0), osg::Vec3f(0, -1e-4f, 0), osg::Vec3f(-1e-4f, -1e-4f, -1e-4f)})
            mesh.vertices.push_back(p + d);
        small.emplace_back(mesh.triangles.size(), c);
        mesh.triangles.emplace_back(corner, a, a + 1);
        small.emplace_back(mesh.triangles.size(), c);
        mesh.triangles.emplace_back(a, a + 2, a + 1);
    }
    TextureGenOptions o = options(*cubes.source, 64);
    ASSERT_TRUE(meshGenerateTexture(mesh, o));
    const Texture& texture = *mesh.material->diffuseTexture;
    for (const auto& [face, cube] : small) {
        const uint32_t colour = cubes.colours[cube];
        const osg::Vec4f expected(red(colour), green(colour), blue(colour), 255);
        for (int i = 0; i < 3; ++i) {
            const osg::Vec2f uv = mesh.uvs[mesh.triangles[face][i]];
            EXPECT_LE((bilinear(texture, uv.x(), uv.y()) - expected).length(), 2.0f) << "face " << face << " cube " << cube;
        }
    }
}

TEST_P(Generate, AsymmetricTextureSurvivesTheAtlas) {
    auto quadrants = makeTexture(64, 64, [](int x, int row) {
        const bool right = x >= 32, top = row < 32;
        if (top) return right ? rgba(0, 255, 0) : rgba(255, 0, 0);
        return right ? rgba(255, 255, 255) : rgba(0, 0, 255);
    });
    auto source = modelOf({makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, textureMaterial(quadrants))});
    // A bent strip over the quad: two charts at least, in any orientation the packer picks.
    auto target = std::make_shared<Mesh>();
    const int n = 8;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) target->vertices.emplace_back(float(i) / n, float(j) / n, 0.0f);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const unsigned a = j * (n + 1) + i;
            target->triangles.emplace_back(a, a + 1, a + n + 2);
            target->triangles.emplace_back(a, a + n + 2, a + n + 1);
        }
    }
    target->computeBound();
    const std::vector<osg::Vec3f> oldPositions = target->vertices;
    TextureGenOptions o = options(*source, 64);
    ASSERT_TRUE(meshGenerateTexture(*target, o));
    const Texture& baked = *target->material->diffuseTexture;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.15f, 1.0f);
    int compared = 0;
    for (const osg::Vec3ui& t : target->triangles) {
        for (int i = 0; i < 10; ++i) {
            osg::Vec3f b(unit(random), unit(random), unit(random));
            b /= b.x() + b.y() + b.z();
            const osg::Vec3f p = target->vertices[t[0]] * b.x() + target->vertices[t[1]] * b.y() +
                                 target->vertices[t[2]] * b.z();
            if (std::fabs(p.x() - 0.5f) < 0.05f || std::fabs(p.y() - 0.5f) < 0.05f) continue;
            const osg::Vec2f uv = target->uvs[t[0]] * b.x() + target->uvs[t[1]] * b.y() + target->uvs[t[2]] * b.z();
            uint32_t expected = p.y() >= 0.5f ? (p.x() >= 0.5f ? rgba(0, 255, 0) : rgba(255, 0, 0))
                                              : (p.x() >= 0.5f ? rgba(255, 255, 255) : rgba(0, 0, 255));
            ++compared;
            EXPECT_EQ(sampleGL(baked, uv.x(), uv.y()), expected) << p.x() << "," << p.y();
        }
    }
    EXPECT_GT(compared, 800);
}

// A finely meshed mesh a few thousandths of a unit across (a small object in a node's unit cube):
// faces of a few 1e-8 square units, far below the atlas's area tolerance at that size. The atlas
// still packs it as it would at its own size, and every face owns texels of the right colour.
TEST_P(Generate, FinelyMeshedSmallMeshPacksAsAtItsOwnSize) {
    auto quadrants = makeTexture(64, 64, [](int x, int row) {
        const bool right = x >= 32, top = row < 32;
        if (top) return right ? rgba(0, 255, 0) : rgba(255, 0, 0);
        return right ? rgba(255, 255, 255) : rgba(0, 0, 255);
    });
    struct Case {
        const char* name;
        float side;
        osg::Vec3f origin;
    } cases[] = {
        {"one unit", 1.0f, {0, 0, 0}},
        {"1/128 of a unit", 1.0f / 128, {0, 0, 0}},
        {"1/4096 of a unit, off the centre", 1.0f / 4096, {0.3f, -0.2f, 0.1f}},
    };
    const int n = 40;
    std::vector<osg::Vec2f> unitUvs;
    int unitWidth = 0, unitHeight = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = modelOf({makeQuad(c.origin, {c.side, 0, 0}, {0, c.side, 0}, textureMaterial(quadrants))});
        auto target = gridMesh(n, [](float, float) { return 0.0f; });
        for (osg::Vec3f& v : target->vertices) v = c.origin + v * c.side;
        target->uvs.clear();
        target->computeBound();
        TextureGenOptions o = options(*source, 128);
        vantrel_test::LogCapture log;
        ASSERT_TRUE(meshGenerateTexture(*target, o));
        EXPECT_FALSE(log.has(google::GLOG_ERROR, "generate texture"));
        ASSERT_EQ(target->triangles.size(), size_t(2 * n * n));
        const Texture& baked = *target->material->diffuseTexture;
        if (c.side == 1.0f) {
            unitUvs = target->uvs;
            unitWidth = baked.width;
            unitHeight = baked.height;
        } else if (c.origin == osg::Vec3f()) {
            // Scaled by a power of two, the atlas sees the unit mesh's positions exactly.
            EXPECT_EQ(baked.width, unitWidth);
            EXPECT_EQ(baked.height, unitHeight);
            EXPECT_EQ(target->uvs, unitUvs);
        }
        // Every face owns texels: its atlas triangle is as large as the bake needs.
        size_t thin = 0;
        for (const osg::Vec3ui& t : target->triangles) {
            const osg::Vec2f a = target->uvs[t[0]], b = target->uvs[t[1]], d = target->uvs[t[2]];
            const float area = 0.5f * std::fabs((b.x() - a.x()) * (d.y() - a.y()) - (d.x() - a.x()) * (b.y() - a.y())) *
                               float(baked.width) * float(baked.height);
            if (!(area > 1.0f)) ++thin;
        }
        EXPECT_EQ(thin, 0u);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> unit(0.15f, 1.0f);
        int compared = 0, wrong = 0;
        for (const osg::Vec3ui& t : target->triangles) {
            osg::Vec3f b(unit(random), unit(random), unit(random));
            b /= b.x() + b.y() + b.z();
            const osg::Vec3f p = (target->vertices[t[0]] * b.x() + target->vertices[t[1]] * b.y() +
                                  target->vertices[t[2]] * b.z() - c.origin) / c.side;
            if (std::fabs(p.x() - 0.5f) < 0.1f || std::fabs(p.y() - 0.5f) < 0.1f) continue;
            const osg::Vec2f uv = target->uvs[t[0]] * b.x() + target->uvs[t[1]] * b.y() + target->uvs[t[2]] * b.z();
            const uint32_t expected = p.y() >= 0.5f ? (p.x() >= 0.5f ? rgba(0, 255, 0) : rgba(255, 0, 0))
                                                    : (p.x() >= 0.5f ? rgba(255, 255, 255) : rgba(0, 0, 255));
            ++compared;
            if (sampleGL(baked, uv.x(), uv.y()) != expected) ++wrong;
        }
        // Faces of a few texels: the GL views miss a few samples even at one unit.
        EXPECT_GT(compared, 2000);
        EXPECT_LE(wrong, compared / 40);
    }
}

TEST_P(Generate, PixelLimitIsInclusive) {
    Cubes cubes({{0, 0, 0}});
    Mesh first = *cubes.target;
    TextureGenOptions o = options(*cubes.source, 64);
    ASSERT_TRUE(meshGenerateTexture(first, o));
    const Texture& texture = *first.material->diffuseTexture;
    const uint64_t texels = static_cast<uint64_t>(texture.width) * texture.height;

    Mesh atLimit = *cubes.target;
    o = options(*cubes.source, 64);
    o.maxPixels = texels;
    EXPECT_TRUE(meshGenerateTexture(atLimit, o));
    Mesh overLimit = *cubes.target;
    o = options(*cubes.source, 64);
    o.maxPixels = texels - 1;
    EXPECT_FALSE(meshGenerateTexture(overLimit, o));
    EXPECT_EQ(overLimit.vertices, cubes.target->vertices);
    EXPECT_EQ(overLimit.material, nullptr);
    // The estimate is stored back even when the bake is refused.
    EXPECT_GT(o.texelsPerUnit, 0.0);
}

// Many small charts with a wide padding pack far past the side aimed at: an atlas over the side
// limit is packed again at a lower density, and the charts still show their own colours.
TEST_P(Generate, AtlasOverTheSideLimitIsPackedAgainWithinIt) {
    std::vector<osg::Vec3f> corners;
    for (int k = 0; k < 27; ++k) corners.emplace_back(3.0f * (k % 3), 3.0f * (k / 3 % 3), 3.0f * (k / 9));
    Cubes cubes(corners);
    const auto bakeWithin = [&](uint32_t maxSide, Mesh& mesh) {
        TextureGenOptions o = options(*cubes.source, 32);
        o.rgb = true;
        o.viewerPixel = 40.0 * meshRadius(*cubes.target) / 32;  // 40 texels: the widest padding
        o.maxSide = maxSide;
        EXPECT_TRUE(meshGenerateTexture(mesh, o));
        return mesh.material ? mesh.material->diffuseTexture : nullptr;
    };
    Mesh unlimited = *cubes.target;
    const auto wide = bakeWithin(0, unlimited);
    ASSERT_TRUE(wide);
    const uint32_t limit = std::max(wide->width, wide->height) / 2;
    Mesh mesh = *cubes.target;
    const auto texture = bakeWithin(limit, mesh);
    ASSERT_TRUE(texture);
    EXPECT_LE(texture->width, limit);
    EXPECT_LE(texture->height, limit);
    for (size_t f = 0; f < mesh.triangles.size(); ++f) {
        const osg::Vec3ui& t = mesh.triangles[f];
        const osg::Vec2f uv = (mesh.uvs[t[0]] + mesh.uvs[t[1]] + mesh.uvs[t[2]]) / 3.0f;
        const uint32_t colour = cubes.colours[cubes.cubeOfFace[f]];
        const osg::Vec4f expected(red(colour), green(colour), blue(colour), 255);
        EXPECT_LE((bilinear(*texture, uv.x(), uv.y()) - expected).length(), 1.5f) << "face " << f;
    }
}

// Atlas sides far beyond what the packer can hold (the largest int) fail the bake with an ERROR
// and leave the mesh as it was, rather than ending the process.
TEST_P(Generate, HugeAtlasRequestFailsTheBake) {
    Cubes cubes({{0, 0, 0}});
    for (const int size : {2147483647, 65536}) {
        SCOPED_TRACE(size);
        Mesh mesh = *cubes.target;
        TextureGenOptions o = options(*cubes.source, size);
        vantrel_test::LogCapture log;
        EXPECT_FALSE(meshGenerateTexture(mesh, o));
        EXPECT_TRUE(log.has(google::GLOG_ERROR, "generate texture failed: no atlas packed for size " + std::to_string(size)));
        EXPECT_EQ(mesh.vertices, cubes.target->vertices);
        EXPECT_EQ(mesh.material, nullptr);
    }
}

TEST_P(Generate, SameAtlasAndTextureOnOneTwoFourAndEightThreads) {
    // 125 cubes, 1500 faces: enough for eight threads or processes of views, and charts for the
    // atlas's workers.
    std::vector<osg::Vec3f> corners;
    for (int i = 0; i < 125; ++i) corners.emplace_back(1.5f * (i % 5), 1.5f * (i / 5 % 5) + 0.02f * i, 1.5f * (i / 25));
    Cubes cubes(corners);
    Mesh oneThread = *cubes.target;
    for (const unsigned threads : {1u, 2u, 4u, 8u}) {
        setWorkerThreadCount(threads);
        Mesh mesh = *cubes.target;
        TextureGenOptions o = options(*cubes.source, 96);
        const bool baked = meshGenerateTexture(threads == 1 ? oneThread : mesh, o);
        setWorkerThreadCount(0);
        ASSERT_TRUE(baked) << threads;
        if (threads > 1) expectSameBake(mesh, oneThread);
    }
}

INSTANTIATE_TEST_SUITE_P(Views, Generate, ::testing::Values(true, false), pathName);

TEST(GenerateMesh, ZeroRadiusFailsBeforeAnyAtlas) {
    auto source = modelOf({makeQuad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, colourMaterial(1, 1, 1))});
    Mesh point;
    point.vertices = {{0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}};
    point.triangles = {{0, 1, 2}};
    point.computeBound();
    TextureGenOptions o;
    o.source = source.get();
    o.size = 64;
    o.cpuRender = true;
    EXPECT_FALSE(meshGenerateTexture(point, o));
    EXPECT_EQ(o.texelsPerUnit, 0.0);
    EXPECT_EQ(point.vertices.size(), 3u);
}

TEST(GenerateMesh, AtlasPrintWritesACarriageReturnFirst) {
    testing::internal::CaptureStdout();
    atlasPrint("charts %d\n", 7);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\rcharts 7\n");
}
