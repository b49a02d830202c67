/*
 * Support code for the benchmarks: it reads the load average and peak memory from Linux /proc,
 * times runs, writes a synthetic textured terrain as OBJ, MTL and JPEG, and runs Google Benchmark
 * with the machine state printed before and after. TimedStore wraps a CachSerialize store and
 * times each call into a per-slot sum chosen by a caller-given function. It also counts the bytes
 * handed to write, so a benchmark can report storage time and volume apart from the rest.
 */
#include "support/BenchFixture.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <vector>

#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>

#include <string>
#include <thread>

#include "platform/util/WorkerThreads.h"

#include "support/TestSupport.h"

namespace vantrel_test {

namespace {

constexpr double kExtent = 2000.0;

// The height is 40 plus a 25-unit slow wave and a 6-unit fast ripple, so it stays between 9 and
// 71.
double heightAt(double x, double y) {
    return 40.0 + 25.0 * std::sin(x * 0.004) * std::cos(y * 0.003) + 6.0 * std::sin(x * 0.031 + y * 0.017);
}

}  // namespace

std::string loadAverageText() {
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    // Keeps the first three fields, the 1-, 5- and 15-minute averages. For "0.52 0.40 0.31 1/200
    // 1234" the third space is at 14, giving "0.52 0.40 0.31".
    return load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
}

// Returns the 1-minute average, or 0 when the file cannot be opened or its first field is not a
// number.
double loadAverage() {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The texture is always 2048x2048, whatever the mesh size. Each grid point gets one shared vertex,
// uv and normal, all with the same index.
void writeTerrain(const std::filesystem::path& folder, int side) {
    std::vector<unsigned char> pixels(2048 * 2048 * 3);
    for (int y = 0; y < 2048; ++y)
        for (int x = 0; x < 2048; ++x) {
            unsigned char* p = &pixels[(size_t(y) * 2048 + x) * 3];
            // The shift keeps the top five bits, so the noise adds 0 to 31 to each channel.
            const unsigned noise = (unsigned(x) * 73856093u ^ unsigned(y) * 19349663u) >> 27;
            p[0] = (unsigned char)(90 + 40 * std::sin(x * 0.01) + noise);
            p[1] = (unsigned char)(110 + 30 * std::cos(y * 0.013) + noise);
            // The blue channel adds a 30-unit checkerboard of 64-pixel squares.
            p[2] = (unsigned char)(70 + ((x / 64 + y / 64) % 2) * 30 + noise);
        }
    stbi_write_jpg((folder / "terrain.jpg").c_str(), 2048, 2048, 3, pixels.data(), 90);
    writeFile(folder / "terrain.mtl", "newmtl ground\nKd 1 1 1\nmap_Kd terrain.jpg\n");

    FILE* obj = std::fopen((folder / "terrain.obj").c_str(), "w");
    std::fprintf(obj, "mtllib terrain.mtl\no terrain\nusemtl ground\n");
    // side must be at least 2. With side 3 the step is 1000 and x takes the values -1000, 0 and
    // 1000.
    const double step = kExtent / (side - 1);
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const double x = -kExtent / 2 + i * step, y = -kExtent / 2 + j * step;
            // Central differences one unit apart on each side span 2, so (-dh/dx, -dh/dy, 1)
            // scaled by 2 gives nz = 2.
            double nx = heightAt(x - 1, y) - heightAt(x + 1, y), ny = heightAt(x, y - 1) - heightAt(x, y + 1), nz = 2;
            const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
            std::fprintf(obj, "v %.3f %.3f %.3f\nvt %.6f %.6f\nvn %.5f %.5f %.5f\n", x, y, heightAt(x, y),
                         double(i) / (side - 1), double(j) / (side - 1), nx / length, ny / length, nz / length);
        }
    for (int j = 0; j + 1 < side; ++j)
        for (int i = 0; i + 1 < side; ++i) {
            // OBJ indices start at 1, hence the +1. Each quad becomes triangles a-b-d and a-d-c,
            // like gridPiece.
            const int a = j * side + i + 1, b = a + 1, c = a + side, d = c + 1;
            std::fprintf(obj, "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, d, d,
                         d, a, a, a, d, d, d, c, c, c);
        }
    std::fclose(obj);
}

// VmHWM is the peak resident size in kB, so it is divided by 1024 for MB; returns 0 if the line is
// absent.
double peakMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void printMachine() {
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("cores: %u hardware threads, %u used by default (%s); load average %s\n",
                std::thread::hardware_concurrency(), PELK::workerThreadCount(), PELK::kThreadsVariable, load.c_str());
}

// The machine is printed again at the end, so the load can be compared before and after.
// Unrecognized arguments return 1 before any benchmark runs.
int benchmarkMain(int argc, char** argv) {
    printMachine();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printMachine();
    return 0;
}

// Writing "5" to clear_refs resets the process's peak resident size, so peakMegabytes then
// measures from this point.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// There is always at least one slot, so slot 0 exists when no slot function is given.
TimedStore::TimedStore(std::shared_ptr<PELK::CachSerialize> inner, int slots, std::function<int()> slot)
    : seconds(size_t(std::max(1, slots)), 0.0), inner(std::move(inner)), slot(std::move(slot)) {}

template <class F>
bool TimedStore::timed(F f) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = f();
    const int at = slot ? slot() : 0;
    // The elapsed time goes to the slot that the slot function returns when the call ends; a slot
    // outside the range makes at() throw.
    seconds.at(size_t(at)) += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
}

// Opening is passed through untimed.
bool TimedStore::open(nlohmann::json& output) { return inner->open(output); }

bool TimedStore::read(const std::string& id, const std::string& type, nlohmann::json& json, std::string& blob) {
    return timed([&] { return inner->read(id, type, json, blob); });
}

bool TimedStore::exists(const std::string& id, const std::string& type) {
    return timed([&] { return inner->exists(id, type); });
}

bool TimedStore::clear() {
    return timed([&] { return inner->clear(); });
}

bool TimedStore::forEach(const std::string& type,
                         const std::function<void(const std::string&, const nlohmann::json&)>& visit) {
    return timed([&] { return inner->forEach(type, visit); });
}

bool TimedStore::remove(const std::string& id, const std::string& type) {
    return timed([&] { return inner->remove(id, type); });
}

bool TimedStore::compact() {
    return timed([&] { return inner->compact(); });
}

bool TimedStore::write(const std::string& id, const std::string& type, const nlohmann::json& json,
                       const std::string& blob) {
    // The bytes are counted before the call, whether or not the write succeeds.
    bytes += blob.size();
    return timed([&] { return inner->write(id, type, json, blob); });
}

void TimedStore::beginTransaction() {
    // The lambda returns true only so these void calls fit timed's bool form.
    timed([&] {
        inner->beginTransaction();
        return true;
    });
}

void TimedStore::commitTransaction() {
    timed([&] {
        inner->commitTransaction();
        return true;
    });
}

// Sums the time across all slots.
double TimedStore::total() const { return std::accumulate(seconds.begin(), seconds.end(), 0.0); }

}  // namespace vantrel_test
