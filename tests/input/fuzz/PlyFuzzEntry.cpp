#include <cstdio>

#include "FuzzEntries.h"
#include "input/PlyFile.h"

namespace vantrel_fuzz {

namespace {

// Keeps a value alive so that the reads above are not optimised away.
void benchmarkSink(uint64_t value) { asm volatile("" : : "r"(value) : "memory"); }

template <class Vertex>
void readAll(const uint8_t* data, size_t size, const std::vector<PELK::PlyProperty>& table) {
    FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!fp) return;
    auto file = PELK::ply_read_header(fp, "fuzz.ply", true);
    if (!file) return;
    std::vector<Vertex> vertices;
    PELK::PlyPolygonList polygons;
    if (!PELK::readPlyVerticesAndFaces(*file, vertices, polygons, table)) return;
    // Touch everything that was read so that the sanitizers see every byte.
    uint64_t sum = 0;
    for (size_t i = 0; i < polygons.size(); ++i)
        for (uint64_t k = polygons.offsets[i]; k < polygons.offsets[i + 1]; ++k) sum += polygons.indices[k];
    for (const auto& v : vertices) sum += static_cast<uint64_t>(v.point[0] != 0);
    benchmarkSink(sum);
}

}  // namespace

int fuzzPly(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    readAll<PELK::PlyColorAndValueVertex<float>>(data, size, PELK::plyColorAndValueVertexProperties());
    readAll<PELK::PlyValuedVertex>(data, size, PELK::plyValuedVertexProperties());
    return 0;
}

}  // namespace vantrel_fuzz
