/*
 * Implements the test helpers: a temporary folder with a random name, the source and build tree
 * paths fixed at build time, and whole-file reads and writes in binary mode.
 */
#include "support/TestSupport.h"

#include <fstream>
#include <random>
#include <sstream>

namespace vantrel_test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& tag) {
    std::random_device rd;
    // Retries with a new random suffix when creation fails, since create_directory returns false
    // for a folder that already exists; after 100 misses it throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = fs::temp_directory_path() / ("vantrel-" + tag + "-" + std::to_string(rd()));
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path sourceDir() { return fs::path(VANTREL_SOURCE_DIR); }
fs::path binaryDir() { return fs::path(VANTREL_BINARY_DIR); }

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    // Creates any missing parent folders first, so the stream can open the file.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vantrel_test
