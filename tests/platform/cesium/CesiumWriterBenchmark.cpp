// Throughput of the tile writer: 1,000 tiles of 20,000 triangles with a 1024 x 1024 texture each,
// written through saveContent and saveIndex, and the parts of one tile's encoding on their own.
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/cesium/CesiumFixtures.h"
#include "platform/tiles/cesium/CesiumTile.h"
#include "platform/tiles/cesium/TextureEncoder.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace PELK::Cesium;
using PELK::Matrixd;

const Matrixd kFrame = vantrel_test::enuFrame(16.375, 48.208, 180.0);

// A photograph-like texture: smooth shading with fine detail, so JPEG has realistic work to do.
std::shared_ptr<MemoryTexture> photoTexture(int size, int format, unsigned char alpha) {
    std::vector<unsigned char> data(size_t(size) * size * 4);
    uint32_t noise = 12345;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int(noise >> 28) - 8;
            unsigned char* p = &data[(size_t(y) * size + x) * 4];
            const double s = std::sin(x * 0.031) * std::cos(y * 0.023) + 0.5 * std::sin((x + y) * 0.11);
            p[0] = static_cast<unsigned char>(std::clamp(120 + 60 * s + grain, 0.0, 255.0));
            p[1] = static_cast<unsigned char>(std::clamp(110 + 50 * std::cos(y * 0.05) + grain, 0.0, 255.0));
            p[2] = static_cast<unsigned char>(std::clamp(90 + 40 * s + grain, 0.0, 255.0));
            p[3] = alpha;
        }
    return std::make_shared<MemoryTexture>(size, size, format, "photo", std::move(data));
}

std::shared_ptr<Mesh> tileMesh(std::shared_ptr<MemoryTexture> texture) {
    return vantrel_test::gridMesh({0, 0, 0}, 200, 100, true, true, std::move(texture), kFrame);  // 20,000 triangles
}

// Builds its content only while it is saved and drops it afterwards, as the tile-set output does.
class OnDemandTile : public CesiumTile {
public:
    std::shared_ptr<Mesh> mesh;
    uint64_t* bytes = nullptr;

protected:
    bool saveThis(CesiumOutput* output) override {
        if (!mesh) return CesiumTile::saveThis(output);
        content = std::make_shared<CesiumB3dm>();
        content->meshes = {mesh};
        const bool ok = CesiumTile::saveThis(output);
        content.reset();
        std::error_code ec;
        *bytes += fs::file_size(output->outputPath() / contentPath(name), ec);
        return ok;
    }
};

// Texture kinds of the tile-set benchmark.
enum TextureKind { kNoTexture = 0, kOpaque = 1, kTranslucent = 2 };

void BM_WriteTileSet(benchmark::State& state) {
    const int count = int(state.range(0));
    const auto kind = TextureKind(state.range(1));
    auto mesh = tileMesh(kind == kNoTexture ? nullptr
                         : kind == kOpaque  ? photoTexture(1024, 3, 255)
                                            : photoTexture(1024, 4, 128));
    uint64_t bytes = 0;
    for (auto _ : state) {
        vantrel_test::TempDir dir("cesium-bench");
        CesiumOutput output;
        nlohmann::json task = {{"output", {{"path", dir.str()}}}};
        output.loadConfig(task);
        auto root = std::make_shared<OnDemandTile>();
        root->name = "root";
        root->geometricError = 1000;
        root->transform = kFrame;
        // 10 subtrees of 100 tiles: ten external tile sets.
        for (int s = 0; s < 10; ++s) {
            auto top = std::make_shared<OnDemandTile>();
            top->geometricError = 100;
            top->transform = kFrame;
            root->children.push_back(top);
            for (int i = s; i < count; i += 10) {
                auto tile = std::make_shared<OnDemandTile>();
                tile->name = "o/10/" + std::to_string(s) + "/" + std::to_string(i);
                tile->geometricError = 10;
                tile->transform = kFrame;
                tile->mesh = mesh;
                tile->bytes = &bytes;
                (i == s ? top : std::static_pointer_cast<OnDemandTile>(top->children.front()))
                    ->children.push_back(tile);
            }
        }
        if (!CesiumTile::saveContent(root, &output) || !CesiumTile::saveIndex(root, &output))
            state.SkipWithError("save failed");
    }
    state.counters["tiles/s"] = benchmark::Counter(double(count) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["MB/tile"] = double(bytes) / 1e6 / (double(count) * state.iterations());
}
// Opaque textures (JPEG) at full count; the same tiles untextured, to isolate texture encoding; and
// translucent textures (PNG), scaled down to 100 tiles because PNG encoding is ten times slower.
BENCHMARK(BM_WriteTileSet)
    ->Args({1000, kOpaque})
    ->Args({1000, kNoTexture})
    ->Args({100, kTranslucent})
    ->ArgNames({"tiles", "texture"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// One tile's content in memory, without the file write.
void BM_EncodeTile(benchmark::State& state) {
    auto mesh = tileMesh(state.range(0) ? photoTexture(1024, 3, 255) : nullptr);
    CesiumB3dm content;
    content.meshes = {mesh};
    size_t size = 0;
    for (auto _ : state) {
        osg::BoundingBoxd box;
        std::string bytes;
        content.toBytes(kFrame, box, Config::defaultJpegQuality, bytes);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_EncodeTile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Texture encoding alone: JPEG for opaque, PNG for translucent textures.
void BM_EncodeTexture(benchmark::State& state) {
    auto texture = photoTexture(1024, state.range(0) == 255 ? 3 : 4, static_cast<unsigned char>(state.range(0)));
    size_t size = 0;
    for (auto _ : state) {
        EncodedImage image;
        encodeTexture(*texture, Config::defaultJpegQuality, image);
        size = image.bytes.size();
    }
    state.counters["bytes"] = double(size);
}
BENCHMARK(BM_EncodeTexture)->Arg(255)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
