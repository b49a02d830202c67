/*
 * Packs a mesh's arrays into one byte string with their counts in a JSON object, and unpacks them
 * again. Encoding writes the counts into `g` and appends each array's raw memory in a fixed order:
 * positions, normals, texture coordinates, colours, triangles. Decoding checks the counts against
 * each other and against the byte length before copying anything, then reads the arrays in that
 * same order and finally checks every triangle index against the vertex count.
 */
#include "spatial/MeshRecord.h"

#include <cstring>

namespace PELK {

// The bytes are the arrays' memory as it lies, so on a big-endian machine they would not have the
// stored layout; the build stops instead.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are stored little-endian");
// These element sizes are the 24, 12, 8, 12 and 12 used when reserving and in the decoder's length
// check.
static_assert(sizeof(osg::Vec3d) == 24 && sizeof(osg::Vec3f) == 12 && sizeof(osg::Vec2f) == 8 &&
                  sizeof(MeshTriangle) == 12,
              "records copy the arrays as they lie in memory");

namespace {

template <typename T>
void appendBytes(std::string& out, const T* data, size_t count) {
    // A zero count appends nothing, so a null pointer for an absent array is never read.
    if (count) out.append(reinterpret_cast<const char*>(data), count * sizeof(T));
}

template <typename T>
void readBytes(const std::string& in, size_t& offset, std::vector<T>& out, size_t count) {
    out.resize(count);
    if (count) std::memcpy(out.data(), in.data() + offset, count * sizeof(T));
    offset += count * sizeof(T);
}

// Accepts only an unsigned JSON integer; a negative or fractional number fails.
bool readCount(const nlohmann::json& g, const char* key, uint64_t& value) {
    const auto it = g.find(key);
    if (it == g.end() || !it->is_number_unsigned()) return false;
    value = it->get<uint64_t>();
    return true;
}

}  // namespace

std::string encodeMeshGeometry(const MeshView& mesh, nlohmann::json& g) {
    // An attribute counts only when its pointer is set, and then it has the full vertex count; so
    // each of n, t and c is 0 or vertexCount.
    const size_t n = mesh.normals ? mesh.vertexCount : 0;
    const size_t t = mesh.uvs ? mesh.vertexCount : 0;
    const size_t c = mesh.colors ? mesh.vertexCount : 0;
    g["v"] = uint64_t(mesh.vertexCount);
    g["n"] = uint64_t(n);
    g["t"] = uint64_t(t);
    if (c) g["c"] = uint64_t(c);
    g["i"] = uint64_t(mesh.triangleCount);
    std::string bytes;
    // For example, 100 vertices with normals, no texture coordinates or colours, and 50 triangles
    // reserve 2400 + 1200 + 600 = 4200 bytes.
    bytes.reserve(mesh.vertexCount * 24 + n * 12 + t * 8 + c * 12 + mesh.triangleCount * 12);
    appendBytes(bytes, mesh.vertices, mesh.vertexCount);
    appendBytes(bytes, mesh.normals, n);
    appendBytes(bytes, mesh.uvs, t);
    appendBytes(bytes, mesh.colors, c);
    appendBytes(bytes, mesh.triangles, mesh.triangleCount);
    return bytes;
}

bool decodeMeshGeometry(const nlohmann::json& g, const std::string& bytes, MeshArrays& out, std::string& error) {
    // Resetting first means every failure returns with empty arrays.
    out = MeshArrays();
    uint64_t v = 0, n = 0, t = 0, c = 0, i = 0;
    // "c" may be absent, which means zero colours, but when present it must be unsigned.
    if (!g.is_object() || !readCount(g, "v", v) || !readCount(g, "n", n) || !readCount(g, "t", t) ||
        !readCount(g, "i", i) || (g.contains("c") && !readCount(g, "c", c))) {
        error = "counts missing or not unsigned integers";
        return false;
    }
    // For example, v=10 with n=10 and t=0 passes, but n=5 fails.
    if ((n != 0 && n != v) || (t != 0 && t != v) || (c != 0 && c != v)) {
        error = "normal, texture-coordinate or colour count differs from the vertex count";
        return false;
    }
    // Each count is bounded by the byte length before the sizes are multiplied, so nothing overflows.
    const uint64_t size = bytes.size();
    // For example, v=2, n=2, t=c=0 and i=1 need 48 + 24 + 12 = 84 bytes exactly.
    if (v > size / 24 || i > size / 12 || v * 24 + n * 12 + t * 8 + c * 12 + i * 12 != size) {
        error = "byte length " + std::to_string(size) + " does not match the counts";
        return false;
    }
    size_t offset = 0;
    // Given the length check, every read stays within `bytes`, and the offset ends exactly at its
    // size.
    readBytes(bytes, offset, out.vertices, v);
    readBytes(bytes, offset, out.normals, n);
    readBytes(bytes, offset, out.uvs, t);
    readBytes(bytes, offset, out.colors, c);
    readBytes(bytes, offset, out.triangles, i);
    // An out-of-range index clears `out` again, so no partly decoded mesh is left behind.
    if (!trianglesInRange(out.triangles.data(), out.triangles.size(), out.vertices.size())) {
        out = MeshArrays();
        error = "triangle index outside the vertices";
        return false;
    }
    return true;
}

}  // namespace PELK
