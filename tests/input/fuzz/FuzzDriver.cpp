// A random-mutation driver for the fuzz targets when the compiler has no libFuzzer (g++). It
// understands the libFuzzer options the run script uses: -max_total_time=<s>,
// -artifact_prefix=<path>, -seed=<n> and corpus folders. Inputs that end the process under a
// sanitizer are written to <artifact_prefix>crash-<hash> before it dies.
#include <sanitizer/common_interface_defs.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Supplied by whichever target file is linked with this driver (PlyFuzz.cpp or ObjFuzz.cpp); its
// return value is ignored here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// The input now being run; it is assigned before every call into the target, so when the sanitizer
// kills the process the death callback finds the exact bytes that did it.
std::vector<uint8_t> g_current;
std::string g_prefix = "./";

// FNV-1a style xor-then-multiply over every byte, printed in unpadded hex; identical inputs get
// the same name, so a crash found twice overwrites one artifact file.
std::string hashName(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    std::ostringstream s;
    s << std::hex << h;
    return s.str();
}

// Runs from the sanitizer's death callback; if the file cannot be opened nothing is written, but
// the path is still printed.
void dumpCurrent() {
    const std::string path = g_prefix + "crash-" + hashName(g_current);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(g_current.data(), 1, g_current.size(), f);
        std::fclose(f);
    }
    std::fprintf(stderr, "fuzz driver: crashing input written to %s\n", path.c_str());
}

const uint8_t kInteresting[] = {0, 1, 2, 3, 0x7f, 0x80, 0xff, '\n', ' ', '-', '9', '.'};
// Header fragments and extreme numbers that mutation case 4 inserts, so that random edits still
// reach the PLY header and count parsing.
const char* kTokens[] = {"ply\n", "format ascii 1.0\n", "format binary_little_endian 1.0\n",
                         "format binary_big_endian 1.0\n", "element vertex ", "element face ",
                         "property float x\n", "property list uchar int vertex_indices\n",
                         "property list int int vertex_indices\n", "end_header\n", "4294967295", "-1",
                         "99999999999", "1e308", "nan", "\r\n"};

// Applies 1 to 8 random edits in place; each round re-reads the size, so later edits see earlier
// ones, and the corpus is only read, for splicing.
void mutate(std::vector<uint8_t>& data, std::mt19937_64& rng, const std::vector<std::vector<uint8_t>>& corpus) {
    const int rounds = 1 + static_cast<int>(rng() % 8);
    for (int r = 0; r < rounds; ++r) {
        const size_t n = data.size();
        switch (rng() % 8) {
            case 0:
                if (n) data[rng() % n] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                if (n) data[rng() % n] = kInteresting[rng() % sizeof(kInteresting)];
                break;
            case 2:
                if (n) {
                    const size_t a = rng() % n;
                    // Erases 1 to 16 bytes from a, clamped to the end: with n = 10, a = 8 and a
                    // draw of 5, the end is min(10, 14), so only 2 bytes go.
                    data.erase(data.begin() + a, data.begin() + std::min<size_t>(n, a + 1 + rng() % 16));
                }
                break;
            case 3:
                // n + 1 positions allow insertion at the very end; an empty input inserts at 0.
                data.insert(data.begin() + (n ? rng() % (n + 1) : 0), 1 + rng() % 8, static_cast<uint8_t>(rng()));
                break;
            case 4: {
                const char* t = kTokens[rng() % (sizeof(kTokens) / sizeof(kTokens[0]))];
                data.insert(data.begin() + (n ? rng() % (n + 1) : 0), t, t + std::strlen(t));
                break;
            }
            case 5:
                // rng() % n gives 0 to n - 1, so the input always shrinks and may become empty.
                if (n > 1) data.resize(rng() % n);  // truncation
                break;
            case 6:
                if (n > 2) {  // duplicate a chunk
                    // a < n keeps n - a at least 1, and len never exceeds n - a, so the copied
                    // chunk stays inside the data.
                    const size_t a = rng() % n, len = 1 + rng() % std::min<size_t>(64, n - a);
                    std::vector<uint8_t> chunk(data.begin() + a, data.begin() + a + len);
                    data.insert(data.begin() + rng() % (data.size() + 1), chunk.begin(), chunk.end());
                }
                break;
            default:
                if (!corpus.empty()) {  // splice with another input
                    const auto& other = corpus[rng() % corpus.size()];
                    if (!other.empty()) {
                        // Keeps the first cut bytes and appends the tail of another input from
                        // from; with an empty current input cut is 0 and the result is just that
                        // tail.
                        const size_t cut = n ? rng() % n : 0, from = rng() % other.size();
                        data.resize(cut);
                        data.insert(data.end(), other.begin() + from, other.end());
                    }
                }
        }
        // Caps every mutant at 1 MiB so that repeated inserts and splices cannot grow without
        // limit.
        if (data.size() > (1u << 20)) data.resize(1u << 20);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Called before the arguments are read, as libFuzzer does; the shown targets use it only to
    // quiet logging.
    LLVMFuzzerInitialize(&argc, &argv);
    double seconds = 60;
    uint64_t seed = std::random_device{}();
    std::vector<std::vector<uint8_t>> corpus;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-max_total_time=", 0) == 0) seconds = std::stod(arg.substr(16));
        else if (arg.rfind("-artifact_prefix=", 0) == 0) g_prefix = arg.substr(17);
        else if (arg.rfind("-seed=", 0) == 0) seed = std::stoull(arg.substr(6));
        else if (arg[0] == '-') continue;
        else {
            std::error_code ec;
            std::vector<std::filesystem::path> files;
            // A folder contributes each regular file directly in it, without recursion; any other
            // argument is read as one file, and one that cannot be opened adds an empty input.
            if (std::filesystem::is_directory(arg, ec)) {
                for (const auto& e : std::filesystem::directory_iterator(arg, ec))
                    if (e.is_regular_file()) files.push_back(e.path());
            } else {
                files.push_back(arg);
            }
            for (const auto& f : files) {
                std::ifstream in(f, std::ios::binary);
                corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
    }
    // Guarantees at least one entry, so the later rng() % corpus.size() never divides by zero.
    if (corpus.empty()) corpus.push_back({});
    // Registered before the seed pass, so a seed that crashes unmutated is written out too.
    __sanitizer_set_death_callback(dumpCurrent);
    std::mt19937_64 rng(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    uint64_t runs = 0;
    for (const auto& c : corpus) {
        g_current = c;
        LLVMFuzzerTestOneInput(g_current.data(), g_current.size());
        ++runs;
    }
    // The clock is checked only once per 256 runs, so a run can go past the time limit by up to
    // that many executions.
    while (std::chrono::steady_clock::now() < end) {
        for (int k = 0; k < 256; ++k) {
            g_current = corpus[rng() % corpus.size()];
            mutate(g_current, rng, corpus);
            LLVMFuzzerTestOneInput(g_current.data(), g_current.size());
            ++runs;
            // Keep some mutants as new starting points (no coverage feedback here).
            if (rng() % 64 == 0 && corpus.size() < 4096) corpus.push_back(g_current);
        }
    }
    // Reached only when no sanitizer ended the process; it prints the requested seconds, not the
    // elapsed time, and the seed so that a run can be repeated with -seed=.
    std::fprintf(stderr, "fuzz driver: %llu runs in %.0f s, seed %llu, no crash\n",
                 static_cast<unsigned long long>(runs), seconds, static_cast<unsigned long long>(seed));
    return 0;
}
