#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>

#include "ExtractFixtures.h"
#include "recon/ColorEvaluation.h"
#include "recon/IsoExtraction.h"
#include "recon/CoefficientUpSampling.h"
#include "recon/DepthEvaluator.h"
#include "recon/SampleDepth.h"

namespace vantrel_test {
namespace {

using PELK::Octree;

const Point3D<float> kCenter(0.5f, 0.5f, 0.5f);
constexpr float kRadius = 0.3f;
constexpr float kIso = 0.5f;

// Caps the threads of the parallel regions that take the default count, for one test.
class DefaultThreads {
public:
    explicit DefaultThreads(int threads) : saved_(omp_get_max_threads()) { omp_set_num_threads(threads); }
    ~DefaultThreads() { omp_set_num_threads(saved_); }

private:
    int saved_;
};

ExtractedMesh extractCapturing(Octree& tree, const PELK::NodeVector& solution,
                               const PELK::DensityEstimate* density = nullptr, const PELK::ColorField* colors = nullptr) {
    return extractMesh(tree, solution, kIso, density, colors);
}

// The extraction succeeded without an error line and gave a closed, consistently oriented mesh.
MeshTopology expectClosedMesh(const ExtractedMesh& mesh) {
    EXPECT_TRUE(mesh.ok) << mesh.errors;
    EXPECT_EQ(mesh.errors.find("[ERROR]"), std::string::npos) << mesh.errors;
    const MeshTopology t = topology(mesh);
    EXPECT_TRUE(t.validCorners);
    EXPECT_TRUE(t.closed);
    return t;
}

struct TreeCase {
    const char* name;
    int depth;
    int fullDepth;
    int points;
};

std::vector<std::array<float, 3>> sortedPositions(const ExtractedMesh& m) {
    std::vector<std::array<float, 3>> p;
    for (const Vertex& v : m.vertices) p.push_back({v.point[0], v.point[1], v.point[2]});
    std::sort(p.begin(), p.end());
    return p;
}

// The sphere's indicator as coefficients: a closed sphere within a quarter of a finest cell, whose
// vertex values and colours are the density's and the colour field's at the vertex, and whose
// surface does not depend on the thread count.
TEST(IsoSurfaceExtraction, SphereOnUniformAndAdaptiveTrees) {
    const DefaultThreads threads(testThreads());
    const TreeCase cases[] = {{"uniform", 5, 5, 20000}, {"adaptive", 6, 3, 60000}};
    for (const TreeCase& c : cases) {
        SCOPED_TRACE(c.name);
        PreparedTree prepared(sphereCloud(c.points, 3, kCenter, kRadius), c.depth, testThreads(), c.fullDepth);
        Octree& tree = prepared.tree();
        ASSERT_EQ(tree.maxDepth, c.depth);
        int treeLeafDepths = 0;
        for (OctNode* node : tree.sortedNodes.treeNodes)
            if (PELK::isLeafCell(tree, node)) treeLeafDepths |= 1 << tree.localDepth(node);
        EXPECT_EQ(treeLeafDepths == 1 << c.depth, c.depth == c.fullDepth) << "leaf depths " << treeLeafDepths;
        std::unique_ptr<PELK::ColorField> colors = tree.setColorField(prepared.sampled.samples, prepared.sampled.colors);
        ASSERT_TRUE(colors);
        // As the reconstruction weighs them: finer depths dominate.
        for (OctNode* node = tree.root; node; node = OctNode::nextNode(tree.root, node))
            if (auto* entry = colors->at(node)) *entry *= float(std::pow(16.0, tree.localDepth(node)));
        const PELK::NodeVector solution = fitCoefficients(tree, sphereField(kCenter, kRadius));

        const ExtractedMesh mesh = extractCapturing(tree, solution, prepared.density.get(), colors.get());
        const MeshTopology t = expectClosedMesh(mesh);
        ASSERT_TRUE(mesh.ok);
        EXPECT_EQ(t.euler, 2);
        EXPECT_EQ(t.components, 1);
        const double sphereVolume = 4.0 / 3.0 * M_PI * kRadius * kRadius * kRadius;
        EXPECT_NEAR(std::fabs(signedVolume(mesh)), sphereVolume, 0.02 * sphereVolume);

        const float finestCell = 1.0f / float(1 << tree.maxDepth);
        PELK::ColorBSplineTables colorTables(tree.maxDepth);
        PELK::NeighborCache densityCache, colorCache;
        double worst = 0;
        for (const Vertex& v : mesh.vertices) {
            float r2 = 0;
            for (int a = 0; a < 3; ++a) r2 += (v.point[a] - kCenter[a]) * (v.point[a] - kCenter[a]);
            worst = std::max(worst, std::fabs(std::sqrt(double(r2)) - kRadius) / finestCell);
            OctNode* leaf = leafCellAt(tree, v.point);
            densityCache.setDepth(leaf->depth());
            const float value = PELK::sampleDepthAndWeight(tree, *prepared.density, leaf, v.point, densityCache);
            EXPECT_NEAR(v.value, value, 1e-4f);
            colorCache.setDepth2(leaf->depth());
            colorCache.getNeighbors2(leaf);
            PELK::ProjectiveData<Point3D<float>, float> color;
            ASSERT_TRUE(PELK::evaluateColor(tree, colorTables, *colors, v.point, leaf, colorCache, color));
            for (int a = 0; a < 3; ++a) {
                const double expected = std::min(255.0, std::max(0.0, double(color.data[a] / color.weight)));
                EXPECT_NEAR(v.color[a], expected, 1.0);
                // The cloud's colour follows the position.
                EXPECT_NEAR(v.color[a], 255 * v.point[a], 16.0);
            }
        }
        EXPECT_LE(worst, 0.25) << "in finest cells";

        // One thread: the same vertices, though found in another order.
        tree.threads = 1;
        const ExtractedMesh single = extractCapturing(tree, solution, prepared.density.get(), colors.get());
        ASSERT_TRUE(single.ok);
        EXPECT_EQ(single.polygons.size(), mesh.polygons.size());
        EXPECT_EQ(sortedPositions(single), sortedPositions(mesh));
    }
}

// The mesh with its vertices sorted by their records and every polygon by its corners from the
// smallest, polygons sorted: equal for extractions that found the same surface in any order.
struct CanonicalMesh {
    std::vector<std::array<float, 7>> vertices;  // position, value, colour
    std::vector<std::vector<int>> polygons;
    bool operator==(const CanonicalMesh& o) const { return vertices == o.vertices && polygons == o.polygons; }
};

CanonicalMesh canonical(const ExtractedMesh& m) {
    CanonicalMesh c;
    std::vector<int> order(m.vertices.size());
    std::iota(order.begin(), order.end(), 0);
    const auto record = [&](int k) {
        const Vertex& v = m.vertices[size_t(k)];
        return std::array<float, 7>{v.point[0], v.point[1], v.point[2], v.value,
                                    float(v.color[0]), float(v.color[1]), float(v.color[2])};
    };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return record(a) < record(b); });
    std::vector<int> rank(order.size());
    for (size_t k = 0; k < order.size(); ++k) {
        rank[size_t(order[k])] = int(k);
        c.vertices.push_back(record(order[k]));
    }
    for (std::vector<int> p : m.polygons) {
        for (int& corner : p) corner = rank[size_t(corner)];
        std::rotate(p.begin(), std::min_element(p.begin(), p.end()), p.end());
        c.polygons.push_back(p);
    }
    std::sort(c.polygons.begin(), c.polygons.end());
    return c;
}

// However many finest slices a step takes (the records of every depth held in a ring as long as
// a batch needs them) and on however many threads, the extraction finds the same vertices, bit
// for bit, and the same polygons.
TEST(IsoSurfaceExtraction, SameMeshForEveryBatchAndThreadCount) {
    PreparedTree prepared(sphereCloud(60000, 3, kCenter, kRadius), 6, testThreads(), 3);
    Octree& tree = prepared.tree();
    std::unique_ptr<PELK::ColorField> colors = tree.setColorField(prepared.sampled.samples, prepared.sampled.colors);
    ASSERT_TRUE(colors);
    const PELK::NodeVector solution = fitCoefficients(tree, sphereField(kCenter, kRadius));
    const struct {
        int threads, batch;
    } runs[] = {{1, 1}, {1, 3}, {4, 1}, {4, 2}, {4, 5}, {8, 16}, {8, 64}};
    CanonicalMesh reference;
    for (const auto& run : runs) {
        SCOPED_TRACE(testing::Message() << run.threads << " threads, " << run.batch << " slices a step");
        tree.threads = run.threads;
        TempDir dir("extract-batch");
        auto mesh = PELK::CoredFileMeshData<Vertex>::open(dir.str(), tree.errors(), 1 << 16);
        ASSERT_TRUE(mesh);
        PELK::IsoExtraction x(tree, prepared.density.get(), colors.get(), solution, kIso, *mesh, true);
        x.batch = run.batch;
        ASSERT_TRUE(PELK::runIsoExtraction(x));
        ExtractedMesh extracted;
        ASSERT_TRUE(PELK::readCoredMesh(*mesh, extracted.vertices, extracted.polygons));
        extracted.ok = true;
        EXPECT_TRUE(topology(extracted).closed);
        const CanonicalMesh c = canonical(extracted);
        if (reference.vertices.empty()) {
            ASSERT_GT(c.vertices.size(), 1000u);
            reference = c;
        }
        EXPECT_EQ(c.vertices.size(), reference.vertices.size());
        EXPECT_TRUE(c == reference);
    }
}

// A surface through a corner of the finest cells puts a vertex on every crossed edge that leaves
// the corner, all with the same position, value and colour; which of them comes first in the
// sorted mesh, and so the polygons' corners, must not depend on the order in which the cells claim
// them. One thread, the cells met first to last and last to first.
TEST(IsoSurfaceExtraction, SameMeshWithCoincidentVerticesInAnyCellOrder) {
    PreparedTree prepared(sphereCloud(20000, 3, kCenter, kRadius), 5, 1, 5);
    Octree& tree = prepared.tree();
    tree.threads = 1;
    const PELK::NodeVector solution = fitCoefficients(tree, sphereField(kCenter, kRadius));
    // The iso value is the function at the first corner of a finest leaf on the sphere.
    OctNode* leaf = nullptr;
    for (OctNode* node : tree.sortedNodes.treeNodes) {
        if (!PELK::isLeafCell(tree, node) || tree.localDepth(node) != tree.maxDepth) continue;
        Point3D<float> center;
        float width;
        tree.centerAndWidth(node, center, width);
        if (std::fabs(sphereField(kCenter, kRadius)(center) - kIso) < 0.1f * width) {
            leaf = node;
            break;
        }
    }
    ASSERT_NE(leaf, nullptr);
    const PELK::NodeVector coarse = PELK::coarseCoefficients(tree, solution);
    PELK::DepthEvaluator evaluator;
    evaluator.set(tree.maxDepth);
    PELK::NeighborCache cache;
    cache.setDepth(leaf->depth());
    float iso;
    Point3D<float> gradient;
    PELK::cornerValueAndGradient(tree, cache, leaf, 0, solution, coarse, evaluator,
                                 PELK::isInteriorSupported(tree, leaf->parent), iso, gradient);

    CanonicalMesh reference;
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "last to first" : "first to last");
        TempDir dir("extract-order");
        auto mesh = PELK::CoredFileMeshData<Vertex>::open(dir.str(), tree.errors(), 1 << 16);
        ASSERT_TRUE(mesh);
        PELK::IsoExtraction x(tree, nullptr, nullptr, solution, iso, *mesh, true);
        x.reversed = reversed;
        ASSERT_TRUE(PELK::runIsoExtraction(x));
        ExtractedMesh extracted;
        ASSERT_TRUE(PELK::readCoredMesh(*mesh, extracted.vertices, extracted.polygons));
        const CanonicalMesh c = canonical(extracted);
        if (!reversed) {
            reference = c;
            int coincident = 0;
            for (size_t k = 1; k < c.vertices.size(); ++k) coincident += c.vertices[k] == c.vertices[k - 1];
            ASSERT_GT(coincident, 0);
        }
        EXPECT_EQ(c.vertices, reference.vertices);
        EXPECT_EQ(c.polygons, reference.polygons);
    }
}

// Blobs of random size and place, crossing the coarse and fine cells of an adaptive tree: no fatal
// line, closed and consistently oriented, inside the cube. One thread, so that fifty fits and
// extractions stay quick on a busy machine; the sphere test runs the parallel paths.
TEST(IsoSurfaceExtraction, RandomSmoothFieldsGiveClosedMeshes) {
    const DefaultThreads threads(1);
    PreparedTree prepared(sphereCloud(8000, 5, kCenter, kRadius), 5, 1, 2);
    Octree& tree = prepared.tree();
    std::mt19937 random(11);
    std::uniform_real_distribution<float> place(0.25f, 0.75f), size(0.06f, 0.14f), height(0.6f, 1.4f);
    for (int trial = 0; trial < 50; ++trial) {
        SCOPED_TRACE(trial);
        struct Blob {
            Point3D<float> center;
            float sigma, height;
        };
        std::vector<Blob> blobs(1 + trial % 4);
        for (Blob& b : blobs) b = {Point3D<float>(place(random), place(random), place(random)), size(random), height(random)};
        const Field field = [&](const Point3D<float>& p) {
            float f = 0;
            for (const Blob& b : blobs) {
                float r2 = 0;
                for (int a = 0; a < 3; ++a) r2 += (p[a] - b.center[a]) * (p[a] - b.center[a]);
                f += b.height * std::exp(-r2 / (2 * b.sigma * b.sigma));
            }
            return f;
        };
        const ExtractedMesh mesh = extractCapturing(tree, fitCoefficients(tree, field));
        EXPECT_GE(expectClosedMesh(mesh).components, 1);
        for (const Vertex& v : mesh.vertices) {
            for (int a = 0; a < 3; ++a) {
                EXPECT_GE(v.point[a], 0.0f);
                EXPECT_LE(v.point[a], 1.0f);
                EXPECT_EQ(v.color[a], 0) << "no colour field";
            }
            EXPECT_EQ(v.value, 0.0f) << "no density";
        }
        EXPECT_GT(signedVolume(mesh), 0.0) << "outward polygons";
    }
}

// Sheets that cross each other (the zero set of a product of sines): along every crossing the
// faces are saddles, whose segments must pair up the same way in both cells sharing the face.
TEST(IsoSurfaceExtraction, CrossingSheetsCloseThroughSaddleFaces) {
    const DefaultThreads threads(1);
    PreparedTree prepared(sphereCloud(8000, 5, kCenter, kRadius), 5, 1, 5);
    Octree& tree = prepared.tree();
    for (float phase : {0.013f, 0.071f, 0.19f}) {
        SCOPED_TRACE(phase);
        const Field field = [phase](const Point3D<float>& p) {
            float f = 0.4f;
            for (int a = 0; a < 3; ++a) f *= std::sin(float(2 * M_PI) * 2.5f * (p[a] - 0.5f) + phase * (a + 1));
            return kIso + f;
        };
        const ExtractedMesh mesh = extractCapturing(tree, fitCoefficients(tree, field));
        expectClosedMesh(mesh);
        EXPECT_GT(mesh.polygons.size(), 1000u);
    }
}

// A fatal line ends the extraction, not the process: the failing stage and every later one return
// false, and the mesh, once dropped, leaves no file behind. Here slab 0's polygons are closed
// before its side faces were linked.
TEST(IsoSurfaceExtraction, AFatalLineEndsTheExtractionNotTheProcess) {
    PreparedTree prepared(sphereCloud(4000, 7, kCenter, kRadius), 4, 1, 4);
    Octree& tree = prepared.tree();
    const PELK::NodeVector solution = fitCoefficients(tree, sphereField(kCenter, kRadius));
    TempDir dir("extract-fail");
    auto mesh = PELK::CoredFileMeshData<Vertex>::open(dir.str(), tree.errors(), 1 << 12);
    ASSERT_TRUE(mesh);
    PELK::IsoExtraction x(tree, nullptr, nullptr, solution, kIso, *mesh, true);
    ASSERT_TRUE(PELK::setUpIsoExtraction(x));
    const int d = tree.maxDepth;
    for (auto stage : {PELK::evaluateSliceCorners, PELK::findSliceIsoVertices, PELK::linkSliceIsoEdges}) {
        ASSERT_TRUE(stage(x, d, 0, 0, 0));
        ASSERT_TRUE(stage(x, d, 1, 1, 1));
    }
    EXPECT_FALSE(PELK::closeIsoPolygons(x, d, 0, 0));
    EXPECT_FALSE(PELK::findCrossSliceIsoVertices(x, d, 0, 0));
    const std::string errors = takeReported(tree.errors());
    EXPECT_EQ(errors.rfind("[ERROR] Invalid faces: ", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << "one line";
    EXPECT_EQ(mesh->polygonCount(), 0);
    mesh.reset();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace vantrel_test
