#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cach/CachSerialize.h"

// Shared by the end-to-end benchmarks: the generated input, peak memory, a timed cache store.
namespace vantrel_test {

// Writes terrain.obj, terrain.mtl and terrain.jpg into folder: side x side vertices over
// 2 km x 2 km of gently rolling ground, with normals and texture coordinates, two triangles per
// grid square (708: 999,698 triangles), textured by one photo-like 2048 x 2048 JPEG.
void writeTerrain(const std::filesystem::path& folder, int side);

// Prints the hardware threads, the run's thread setting and the load average: thread-scaling
// figures mean little without them on a shared machine.
void printMachine();

// The load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string loadAverageText();
// The load average over the last minute.
double loadAverage();

double secondsSince(std::chrono::steady_clock::time_point start);

// Runs the benchmarks named on the command line after printMachine.
int benchmarkMain(int argc, char** argv);

// The process's peak resident size in megabytes, and a reset of it.
double peakMegabytes();
void resetPeak();

// The cache's store with the time spent in its calls, counted in the slot that `slot` names when
// the call is made (slot 0 without one).
class TimedStore : public PELK::CachSerialize {
public:
    TimedStore(std::shared_ptr<PELK::CachSerialize> inner, int slots = 1, std::function<int()> slot = {});
    bool open(nlohmann::json& output) override;
    bool read(const std::string& id, const std::string& type, nlohmann::json& json, std::string& blob) override;
    bool exists(const std::string& id, const std::string& type) override;
    bool clear() override;
    bool forEach(const std::string& type,
                 const std::function<void(const std::string& id, const nlohmann::json& json)>& visit) override;
    bool remove(const std::string& id, const std::string& type) override;
    bool compact() override;
    bool write(const std::string& id, const std::string& type, const nlohmann::json& json,
               const std::string& blob) override;
    void beginTransaction() override;
    void commitTransaction() override;

    double total() const;

    std::vector<double> seconds;
    uint64_t bytes = 0;

private:
    template <class F>
    bool timed(F f);

    std::shared_ptr<PELK::CachSerialize> inner;
    std::function<int()> slot;
};

}  // namespace vantrel_test
