// Cutting and insertion speed on a 1M-triangle textured terrain, single-threaded.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <functional>

#include <glog/logging.h>

#include "cach/CachManager.h"
#include "core/Model.h"
#include "core/Texture.h"
#include "platform/tiles/SpatialReference.h"
#include "platform/tiles/SpatialTransform.h"
#include "spatial/MeshCut.h"
#include "spatial/OctreeGrid.h"
#include "spatial/SpatialIndex.h"
#include "spatial/SpatialMesh.h"
#include "support/TestSupport.h"

namespace PELK {
namespace {

// 708 x 708 vertices over 2 km x 2 km centred on the frame origin (as an east-north-up index
// frame at the inputs' centre places it): 999,698 triangles with normals and texture coordinates.
constexpr int kSide = 708;
constexpr double kExtent = 2000.0;

// Two wave terms keep heights within ±31 m (25 + 6), so the cuts cross sloped triangles.
double heightAt(double x, double y) {
    return 25.0 * std::sin(x * 0.004) * std::cos(y * 0.003) + 6.0 * std::sin(x * 0.031 + y * 0.017);
}

std::shared_ptr<Mesh> terrainMesh() {
    auto m = std::make_shared<Mesh>();
    // 2000 / 707 ≈ 2.83 m between neighbouring vertices.
    const double step = kExtent / (kSide - 1);
    for (int j = 0; j < kSide; ++j)
        for (int i = 0; i < kSide; ++i) {
            const double x = -kExtent / 2 + i * step, y = -kExtent / 2 + j * step;
            const double h = heightAt(x, y);
            m->vertices.emplace_back(float(x), float(y), float(h));
            // Central differences one metre either side: x and y are height drops over 2 m and z
            // is that same 2 m run, so after normalizing this is (-dh/dx, -dh/dy, 1) made unit
            // length.
            osg::Vec3f n(float(heightAt(x - 1, y) - heightAt(x + 1, y)), float(heightAt(x, y - 1) - heightAt(x, y + 1)), 2.0f);
            n.normalize();
            m->normals.push_back(n);
            // Texture coordinates run from 0 to 1 across the grid.
            m->uvs.emplace_back(float(i) / (kSide - 1), float(j) / (kSide - 1));
        }
    for (int j = 0; j + 1 < kSide; ++j)
        for (int i = 0; i + 1 < kSide; ++i) {
            // a, b, c and d are the cell's corners; each cell gives two triangles sharing the
            // diagonal a–d, and 707 × 707 cells × 2 = 999,698 triangles.
            const uint32_t a = j * kSide + i, b = a + 1, c = a + kSide, d = c + 1;
            m->triangles.emplace_back(a, b, d);
            m->triangles.emplace_back(a, d, c);
        }
    m->material = std::make_shared<Material>();
    auto texture = std::make_shared<Texture>();
    texture->width = texture->height = 256;
    texture->channels = 3;
    // 256 × 256 pixels, all of the single grey value.
    texture->pixels.assign(256 * 256, 0xFF808080u);
    m->material->diffuseTexture = texture;
    return m;
}

const std::shared_ptr<Mesh>& terrain() {
    // Built on first use and shared by every benchmark; later code changes only the texture's id.
    static const std::shared_ptr<Mesh> mesh = terrainMesh();
    return mesh;
}

const SpatialMesh& terrainPiece() {
    static const SpatialMesh piece = [] {
        SpatialMesh p;
        p.fromMesh(cache, terrain(), Matrixd(), nullptr);
        return p;
    }();
    return piece;
}

void BM_CutByPlane(benchmark::State& state) {
    const SpatialMesh& piece = terrainPiece();
    // (1, 0.2, 0) divided by sqrt(1 + 0.04) has unit length; the plane passes through x = 137 at a
    // slant, so it crosses both rows and columns of the grid.
    const CutPlane plane(osg::Vec3d(137.0, 0, 0), osg::Vec3d(1, 0.2, 0).operator/(std::sqrt(1.04)));
    for (auto _ : state) {
        MeshArrays pos, neg;
        // Both sides are requested, so the timing covers filling both outputs.
        benchmark::DoNotOptimize(cutMeshByPlane(piece.view(), plane, &pos, &neg));
    }
    state.counters["triangles/s"] =
        benchmark::Counter(double(piece.triangles.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

// Clips the terrain to the eight level-14 cubes around the origin, with the insertion margin.
void BM_ClipToCubes(benchmark::State& state) {
    const SpatialMesh& piece = terrainPiece();
    for (auto _ : state) {
        for (int c = 0; c < 8; ++c) {
            MeshArrays out;
            // The bits of c pick the axes, 4 for x, 2 for y and 1 for z, with a set bit giving 0
            // and a clear one -1; c = 5 gives (0, -1, 0). Together the eight cubes meet at the
            // origin.
            const osg::BoundingBoxd cube = cubeOf(14, (c & 4) ? 0 : -1, (c & 2) ? 0 : -1, (c & 1) ? 0 : -1);
            // 4 / 256 = 0.015625, the same margin the insertion benchmark uses.
            benchmark::DoNotOptimize(clipMeshToBox(piece.view(), piece, cube, 4.0 / 256, out));
        }
    }
    state.counters["triangles/s"] =
        benchmark::Counter(8.0 * piece.triangles.size() * state.iterations(), benchmark::Counter::kIsRate);
}

// The index frame: east-north-up at the inputs' centre.
std::shared_ptr<SpatialReference> indexFrame() {
    // Made once; the ENU input below uses the same string, so that input's transform is affine.
    static const auto srs = SpatialReference::create("ENU:29.82,117", "0,0,0");
    return srs;
}

// An input in the index's own frame (an affine transform), or in UTM zone 50N (through PROJ).
std::shared_ptr<SpatialReference> inputFrame(bool utm) {
    static const auto enu = SpatialReference::create("ENU:29.82,117", "0,0,0");
    static const auto projected = SpatialReference::create("EPSG:32650", "500000,3300000,0");
    return utm ? projected : enu;
}

void BM_FromMesh(benchmark::State& state) {
    // Argument 0 selects the ENU input and 1 the UTM input.
    const auto transform = SpatialTransform::create(inputFrame(state.range(0) == 1), indexFrame());
    for (auto _ : state) {
        SpatialMesh p;
        p.fromMesh(cache, terrain(), Matrixd(), transform);
        benchmark::DoNotOptimize(p.vertices.data());
    }
    state.SetLabel(state.range(0) == 1 ? "utm input" : "enu input");
    state.counters["vertices/s"] =
        benchmark::Counter(double(terrain()->vertices.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

// Accepts every record and keeps none: the insertion's own cost without a store's. Nothing is read
// back, since every piece stays in the cache's memory during one insertion.
class NullStore : public CachSerialize {
public:
    bool open(nlohmann::json&) override { return true; }
    // Nothing is ever found, so every lookup sees an absent record.
    bool read(const std::string&, const std::string&, nlohmann::json&, std::string&) override { return false; }
    bool exists(const std::string&, const std::string&) override { return false; }
    bool write(const std::string&, const std::string&, const nlohmann::json&, const std::string&) override {
        return true;
    }
    void beginTransaction() override {}
    void commitTransaction() override {}
};

// Inserts the terrain, given in the index's frame, with the settings of an index configured from a 2 km input: minimum level 14
// (the deepest whose cube holds the box), leaf budget 15000, pixel size 256, maximum level 18.
void insertTerrain(benchmark::State& state, bool sqlite) {
    auto model = std::make_shared<Model>();
    model->root = std::make_shared<ModelNode>();
    model->root->name = "terrain";
    model->root->meshes = {terrain()};
    AddModelParams params;
    params.minLevel = 14;
    params.maxVertexCount = 15000;
    params.cutMargin = 4.0 / 256;
    params.maxLevel = 18;
    // Declared outside the loop, so the counters after the loop use the last iteration's total.
    uint64_t stored = 0;
    for (auto _ : state) {
        // A fresh directory, cache and store each iteration, all outside the timing.
        state.PauseTiming();
        auto dir = std::make_unique<vantrel_test::TempDir>("bench");
        CachManager cache;
        cache.memory.clear();
        if (sqlite) {
            nlohmann::json output = {{"path", dir->str()}};
            cache.serializer = CachSerialize::create(output);
        } else {
            cache.serializer = std::make_shared<NullStore>();
        }
        // The texture goes into this cache before the index is built.
        saveTexture(cache, terrain()->material->diffuseTexture);
        SpatialIndex index(cache, indexFrame(), true);
        state.ResumeTiming();

        // The only timed call.
        index.addModel(model, inputFrame(false), params);

        state.PauseTiming();
        stored = 0;
        // Sums every node, not only leaves: a split leaf keeps its own pieces, so vertices can
        // count at several levels, and stored/source above 1 measures that repetition.
        std::function<void(const SpatialIndexNode&)> count = [&](const SpatialIndexNode& n) {
            for (const MeshRef& r : n.cutMeshes) stored += r.vertexCount;
            for (const auto& c : n.children) count(*c);
        };
        count(*index.root);
        // Untimed teardown; the store is released before the directory it writes into is removed.
        cache.memory.clear();
        cache.serializer.reset();
        // Clears the id so the next iteration's saveTexture starts from the texture as the first
        // iteration did.
        terrain()->material->diffuseTexture->id.clear();
        dir.reset();
        state.ResumeTiming();
    }
    state.counters["vertices/s"] =
        benchmark::Counter(double(terrain()->vertices.size()) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["stored/source"] = double(stored) / terrain()->vertices.size();
    state.counters["stored vertices/s"] =
        benchmark::Counter(double(stored) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_InsertSqlite(benchmark::State& state) { insertTerrain(state, true); }
void BM_InsertNullStore(benchmark::State& state) { insertTerrain(state, false); }

BENCHMARK(BM_CutByPlane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipToCubes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromMesh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Three iterations, reported in wall-clock time, so time spent waiting on the store's writes
// counts.
BENCHMARK(BM_InsertSqlite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_InsertNullStore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace PELK

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    // Only warnings and worse are logged, keeping log output out of the timings.
    FLAGS_minloglevel = google::GLOG_WARNING;
    benchmark::Initialize(&argc, argv);
    // Builds the shared piece before any timing, so the first cut benchmark does not pay for
    // fromMesh.
    PELK::terrainPiece();  // built before any timing
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
