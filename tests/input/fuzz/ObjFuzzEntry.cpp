/*
 * Splits each input into OBJ text and MTL text, writes them as f.obj and m.mtl into a per-process
 * temporary folder that also holds a small PPM texture, loads f.obj with ModelInputObj and aborts
 * if any mesh it produced is inconsistent. The folder is made once on first use and removed at
 * normal exit. Each call truncates and rewrites both files, so no text from an earlier input
 * remains in them.
 */
#include <glog/logging.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzEntries.h"
#include "core/Model.h"
#include "input/ModelInputObj.h"

namespace vantrel_fuzz {

namespace {

namespace fs = std::filesystem;

// One folder per process holding the OBJ file, its MTL file and a small texture.
const fs::path& workFolder() {
    // A static local, so the folder and texture are created once; the process id in the name keeps
    // parallel fuzzing processes apart.
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / ("vantrel-fuzz-obj-" + std::to_string(getpid()));
        fs::create_directories(p);
        // The explicit length of 17 is needed because the pixel bytes contain zeros, which would
        // end a string built from the literal alone.
        std::ofstream(p / "t.ppm", std::ios::binary) << std::string("P6\n2 1\n255\n\xff\x00\x00\x00\xff\x00", 17);
        // The handler calls workFolder again and gets the already initialised static; it does not
        // run when the process dies by abort or a sanitizer, so the folder stays behind then.
        std::atexit([] {
            std::error_code error;
            fs::remove_all(workFolder(), error);
        });
        return p;
    }();
    return folder;
}

void write(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Aborts so that the fuzzer records a broken invariant as a crash, just like a sanitizer report.
void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_obj: inconsistent mesh: %s\n", what);
        std::abort();
    }
}

}  // namespace

int fuzzObj(const uint8_t* data, size_t size) {
    // The input is the OBJ text, optionally followed by "\n#MTL\n" and the text of "m.mtl".
    static const std::string separator = "\n#MTL\n";
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Only the first separator splits; any later one stays inside the MTL text. Without one, m.mtl
    // is still written, empty.
    const size_t cut = text.find(separator);
    const fs::path& folder = workFolder();
    const std::string objText = cut == std::string::npos ? text : text.substr(0, cut);
    const std::string mtlText = cut == std::string::npos ? std::string() : text.substr(cut + separator.size());
    write(folder / "f.obj", reinterpret_cast<const uint8_t*>(objText.data()), objText.size());
    write(folder / "m.mtl", reinterpret_cast<const uint8_t*>(mtlText.data()), mtlText.size());

    PELK::Model model;
    PELK::ModelInputObj reader((folder / "f.obj").string());
    // Inputs the reader rejects are acceptable; only models it loads are checked.
    if (!reader.load(model)) return 0;
    for (const auto& mesh : model.meshes) {
        const size_t n = mesh->vertices.size();
        check(mesh->normals.empty() || mesh->normals.size() == n, "normal count");
        check(mesh->uvs.empty() || mesh->uvs.size() == n, "uv count");
        for (const auto& t : mesh->triangles) check(t[0] < n && t[1] < n && t[2] < n, "triangle index");
        // Runs after the index check, so it is reached only with triangles whose indices are all
        // in range.
        mesh->computeFaceNormals();
    }
    return 0;
}

}  // namespace vantrel_fuzz
