/*
 * Reads the geometry of a b3dm tile without copying vertex data. It checks the 28-byte header,
 * takes RTC_CENTER from the feature table JSON, locates the embedded glb, and parses its JSON
 * chunk and optional BIN chunk. GlbReader then walks the default scene's node trees, multiplying
 * matrices down each path. It reads each mesh and each pair of position and index accessors only
 * once, and records each distinct pair of mesh and placement matrix as one instance with a copy
 * count. Primitives keep only byte offsets into out.bin; ContentGeometry::place later decodes one
 * primitive of one instance into tile coordinates, and PlacedMeshes::next steps through every
 * primitive of every instance in order. The tile is refused when distinct placements draw too many
 * vertices beyond those stored.
 */
#include "platform/tiles/cesium/B3dmReader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/tiles/Matrix.h"
#include "platform/tiles/cesium/GltfConstants.h"

namespace PELK {
namespace Cesium {

namespace {

using json = nlohmann::json;

// The header holds the magic, version and total length, followed by four 32-bit table lengths at
// bytes 12, 16, 20 and 24.
constexpr size_t kB3dmHeader = 28;
// Node hierarchies deeper than this are refused.
constexpr int kMaxNodeDepth = 64;

// The caller must make sure four bytes exist at `at`; no bounds check is done here.
uint32_t u32(const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);  // little-endian, as every platform this builds for
    return v;
}

bool fail(std::string& why, const std::string& text) {
    why = text;
    return false;
}

// A non-negative integer member, or `fallback` when absent; false when present but not one.
bool count(const json& object, const char* key, uint64_t fallback, uint64_t& out) {
    // For example, "count": 5 gives 5, and an absent key gives the fallback. A value such as -1,
    // 2.5 or "5" is not an unsigned JSON number, so the function returns false.
    const auto found = object.find(key);
    if (found == object.end()) {
        out = fallback;
        return true;
    }
    if (!found->is_number_unsigned()) return false;
    out = found->get<uint64_t>();
    return true;
}

// A string member, or empty.
std::string text(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

const json& element(const json& doc, const char* array, uint64_t index) {
    // A missing array, a non-array or an out-of-range index gives this null value instead of
    // throwing. Callers then test is_object on the result.
    static const json none;
    const auto found = doc.find(array);
    if (found == doc.end() || !found->is_array() || index >= found->size()) return none;
    return (*found)[size_t(index)];
}

// Where an accessor's elements lie in the BIN chunk.
struct Span {
    const char* data = nullptr;
    uint64_t count = 0;
    uint64_t stride = 0;
    int componentType = 0;
};

bool accessorSpan(const json& doc, std::string_view bin, const json& index, const char* type, Span& out,
                  std::string& why) {
    if (!index.is_number_unsigned()) return fail(why, "accessor index is not a number");
    const json& accessor = element(doc, "accessors", index.get<uint64_t>());
    if (!accessor.is_object()) return fail(why, "accessor missing");
    if (accessor.contains("sparse")) return fail(why, "sparse accessor");
    if (text(accessor, "type") != type) return fail(why, std::string("accessor is not ") + type);
    const auto componentType = accessor.find("componentType");
    if (componentType == accessor.end() || !componentType->is_number_integer())
        return fail(why, "accessor without component type");
    out.componentType = componentType->get<int>();
    const int component = out.componentType;
    // Byte size of one component. Any other component type, signed types included, gets 0 and is
    // refused.
    const uint64_t size = component == Gltf::kFloat || component == Gltf::kUnsignedInt ? 4
                          : component == Gltf::kUnsignedShort                      ? 2
                          : component == Gltf::kUnsignedByte                       ? 1
                                                                                   : 0;
    if (size == 0) return fail(why, "accessor component type not read");
    // VEC3 elements have three components; every other type passed here (SCALAR) has one.
    const uint64_t width = std::strcmp(type, "VEC3") == 0 ? 3 : 1;
    uint64_t accessorOffset = 0, viewIndex = 0;
    // UINT64_MAX stands for an absent count, so an accessor without one is refused. bufferView
    // must be present, because count would otherwise default it to view 0.
    if (!count(accessor, "count", UINT64_MAX, out.count) || out.count == UINT64_MAX ||
        !count(accessor, "byteOffset", 0, accessorOffset) || !accessor.contains("bufferView") ||
        !count(accessor, "bufferView", 0, viewIndex))
        return fail(why, "accessor without count or buffer view");
    const json& view = element(doc, "bufferViews", viewIndex);
    uint64_t buffer = 0, viewOffset = 0, viewLength = 0, stride = 0;
    // An absent byteLength defaults to UINT64_MAX, which always fails the BIN size check below.
    if (!view.is_object() || !count(view, "buffer", 0, buffer) || !count(view, "byteOffset", 0, viewOffset) ||
        !count(view, "byteLength", UINT64_MAX, viewLength) || !count(view, "byteStride", 0, stride))
        return fail(why, "buffer view missing or malformed");
    const json& bufferEntry = element(doc, "buffers", buffer);
    // Only buffer 0 without a uri is the glb's own BIN chunk; external or data-URI buffers are
    // refused.
    if (buffer != 0 || !bufferEntry.is_object() || bufferEntry.contains("uri"))
        return fail(why, "data outside the glb's BIN chunk");
    const uint64_t elementSize = size * width;
    // A byteStride of 0 or an absent one means tightly packed elements.
    out.stride = stride ? stride : elementSize;
    if (out.stride < elementSize) return fail(why, "byte stride below the element size");
    // The check subtracts instead of adding viewOffset + viewLength, so it cannot wrap around.
    if (viewLength > bin.size() || viewOffset > bin.size() - viewLength) return fail(why, "buffer view overruns BIN");
    if (out.count > 0) {
        // Checks that accessorOffset + (count - 1) * stride + elementSize cannot exceed 64 bits
        // before computing it.
        if (out.count - 1 > (UINT64_MAX - elementSize - accessorOffset) / out.stride)
            return fail(why, "accessor overruns its view");
        // Bytes the last element ends at, measured from the view start. For example, count 4,
        // stride 12, elementSize 12 and offset 8 give 8 + 36 + 12 = 56, which must not exceed
        // viewLength.
        const uint64_t span = accessorOffset + (out.count - 1) * out.stride + elementSize;
        if (span > viewLength) return fail(why, "accessor overruns its view");
    }
    out.data = bin.data() + viewOffset + accessorOffset;
    return true;
}

// memcpy reads from BIN offsets that need not be 4-byte aligned.
float floatAt(const char* at) {
    float f;
    std::memcpy(&f, at, 4);
    return f;
}

// Any component type other than byte or short is read as a 4-byte unsigned int. readPrimitive has
// already refused float indices before calling this.
uint32_t indexAt(const char* at, int componentType) {
    if (componentType == Gltf::kUnsignedByte) return uint8_t(*at);
    if (componentType == Gltf::kUnsignedShort) {
        uint16_t s;
        std::memcpy(&s, at, 2);
        return s;
    }
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// glTF matrices are column-major for column vectors: the same storage as the row-vector matrix.
bool nodeMatrix(const json& node, Matrixd& out, std::string& why) {
    const auto matrix = node.find("matrix");
    if (matrix != node.end()) {
        if (!matrix->is_array() || matrix->size() != 16) return fail(why, "node matrix is not 16 numbers");
        double m[16];
        for (int i = 0; i < 16; ++i) {
            if (!(*matrix)[i].is_number()) return fail(why, "node matrix is not 16 numbers");
            m[i] = (*matrix)[i].get<double>();
        }
        // The 16 numbers are stored in the order they appear, with no transpose.
        out.set(m);
        return true;
    }
    // The vector is preset to its fallback, so an absent key gives the identity part. A wrong
    // length or a non-number makes it false.
    auto vector = [&](const char* key, size_t size, std::vector<double> fallback, std::vector<double>& v) {
        const auto found = node.find(key);
        v = std::move(fallback);
        if (found == node.end()) return true;
        if (!found->is_array() || found->size() != size) return false;
        for (size_t i = 0; i < size; ++i) {
            if (!(*found)[i].is_number()) return false;
            v[i] = (*found)[i].get<double>();
        }
        return true;
    };
    std::vector<double> t, r, s;
    if (!vector("translation", 3, {0, 0, 0}, t) || !vector("rotation", 4, {0, 0, 0, 1}, r) ||
        !vector("scale", 3, {1, 1, 1}, s))
        return fail(why, "node translation, rotation or scale malformed");
    // With row vectors the order is scale, then rotate, then translate, which is glTF's T*R*S for
    // column vectors. The quaternion is taken in glTF's x, y, z, w order.
    out = Matrixd::scale(s[0], s[1], s[2]) * Matrixd::rotate(Quat(r[0], r[1], r[2], r[3])) *
          Matrixd::translate(t[0], t[1], t[2]);
    return true;
}

// glTF's node hierarchy is a set of disjoint trees: no node is the child of two nodes, or twice of
// one, and a scene's roots are nobody's children. Walked from such roots each node is read once; a
// node reached twice would be read along every path to it (a shared chain of n nodes has 2^n paths).
bool nodesFormTrees(const json& doc, const json& roots, std::string& why) {
    const auto nodes = doc.find("nodes");
    if (nodes == doc.end() || !nodes->is_array()) return true;  // the walk names what is missing
    // Marks every node that appears in any children list. A second appearance, under the same or
    // another parent, is refused.
    std::vector<bool> isChild(nodes->size(), false);
    for (const json& node : *nodes) {
        const auto children = node.is_object() ? node.find("children") : node.end();
        if (children == node.end() || !children->is_array()) continue;
        for (const json& child : *children) {
            // Indices the walk cannot follow are named by it, when it reaches them.
            if (!child.is_number_unsigned() || child.get<uint64_t>() >= isChild.size()) continue;
            const size_t index = size_t(child.get<uint64_t>());
            if (isChild[index]) return fail(why, "node " + std::to_string(index) + " is a child more than once");
            isChild[index] = true;
        }
    }
    // Under these rules no cycle can be reached from a root. The node where a path entered the
    // cycle would have two parents, or the root itself would be a child.
    std::vector<bool> isRoot(nodes->size(), false);
    for (const json& root : roots) {
        if (!root.is_number_unsigned() || root.get<uint64_t>() >= isRoot.size()) continue;
        const size_t index = size_t(root.get<uint64_t>());
        if (isChild[index]) return fail(why, "scene node " + std::to_string(index) + " is a child of another node");
        if (isRoot[index]) return fail(why, "scene node " + std::to_string(index) + " listed twice");
        isRoot[index] = true;
    }
    return true;
}

class GlbReader {
public:
    GlbReader(const json& doc, std::string_view bin, const osg::Vec3d& rtc, ContentGeometry& out)
        : doc_(doc), bin_(bin), out_(out) {
        // A client turns y-up to z-up by +90 degrees about x: (x, y, z) becomes (x, -z, y).
        const Matrixd zUp(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1);
        // With row vectors a glTF point is first turned z-up and then offset by RTC_CENTER. For
        // example, (1, 2, 3) becomes (1, -3, 2) + rtc.
        toTile_ = zUp * Matrixd::translate(rtc);
    }

    bool node(uint64_t index, const Matrixd& parent, int depth, std::string& why) {
        // The depth is checked before the node is read, so a chain deeper than kMaxNodeDepth fails
        // even if each node is well formed.
        if (depth > kMaxNodeDepth) return fail(why, "node hierarchy too deep");
        const json& node = element(doc_, "nodes", index);
        if (!node.is_object()) return fail(why, "scene node missing");
        Matrixd local;
        if (!nodeMatrix(node, local, why)) return false;
        // The node's own transform applies first, then the parent's accumulated one.
        const Matrixd world = local * parent;
        if (node.contains("mesh")) {
            uint64_t mesh = 0;
            size_t slot = 0;
            if (!count(node, "mesh", 0, mesh) || !element(doc_, "meshes", mesh).is_object())
                return fail(why, "node mesh missing");
            if (!meshSlot(mesh, slot, why)) return false;
            // The instance matrix takes mesh-local positions all the way to tile coordinates.
            addInstance(slot, world * toTile_);
        }
        // A node without children gets an empty array, so it ends the walk here.
        const json& children = node.value("children", json::array());
        if (!children.is_array()) return fail(why, "node children malformed");
        // why is still empty only when the child index itself was bad; a failed recursion has
        // already set its own reason.
        for (const json& child : children)
            if (!child.is_number_unsigned() || !this->node(child.get<uint64_t>(), world, depth + 1, why))
                return why.empty() ? fail(why, "node child malformed") : false;
        return true;
    }

    // stored counts each primitive read once, however many meshes or nodes share it. drawn counts
    // a mesh's vertices once per distinct placement.
    uint64_t stored = 0;  // vertices of the primitives read
    uint64_t drawn = 0;   // vertices the distinct placements draw

private:
    using Placement = std::pair<size_t, std::array<uint64_t, 16>>;

    // Each distinct placement is measured on its own; the same one again only counts.
    void addInstance(size_t slot, const Matrixd& toTile) {
        // The key holds the bit patterns of the 16 matrix entries, so only bitwise-equal
        // placements merge; for example, 0.0 and -0.0 stay distinct.
        Placement key{slot, {}};
        std::memcpy(key.second.data(), toTile.ptr(), sizeof(key.second));
        // The mapped value is the instance's index in out_.instances, so a repeat can find and
        // bump that instance's copy count.
        const auto found = placements_.emplace(key, out_.instances.size());
        if (!found.second) {
            ++out_.instances[found.first->second].copies;
            return;
        }
        out_.instances.push_back({slot, toTile, 1});
        drawn += meshVertices_[slot];
    }

    // The mesh's primitives, read on the first node that draws it.
    bool meshSlot(uint64_t mesh, size_t& slot, std::string& why) {
        // Meshes are cached by glTF mesh index, so every later node drawing the same mesh reuses
        // its slot.
        const auto known = meshSlots_.find(mesh);
        if (known != meshSlots_.end()) {
            slot = known->second;
            return true;
        }
        const json& primitives = element(doc_, "meshes", mesh).value("primitives", json());
        if (!primitives.is_array()) return fail(why, "mesh without primitives");
        std::vector<size_t> read;
        uint64_t vertices = 0;
        for (const json& primitive : primitives) {
            size_t p = 0;
            if (!primitiveSlot(primitive, p, why)) return false;
            read.push_back(p);
            vertices += std::max<uint64_t>(1, out_.primitives[p].vertexCount);  // an empty one is a step too
        }
        // A mesh slot is an index into out_.meshes, which lists that mesh's primitive slots.
        slot = out_.meshes.size();
        out_.meshes.push_back(std::move(read));
        meshVertices_.push_back(vertices);
        meshSlots_.emplace(mesh, slot);
        return true;
    }

    // A primitive is read once for each pair of position and index accessors.
    bool primitiveSlot(const json& primitive, size_t& slot, std::string& why) {
        if (!primitive.is_object()) return fail(why, "primitive malformed");
        uint64_t mode = 0;
        // An absent mode means triangles; any other mode is refused.
        if (!count(primitive, "mode", Gltf::kTriangles, mode) || mode != Gltf::kTriangles)
            return fail(why, "primitive not made of triangles");
        const json& attributes = primitive.value("attributes", json());
        if (!attributes.is_object() || !attributes.contains("POSITION")) return fail(why, "primitive without POSITION");
        const json& position = attributes["POSITION"];
        const auto indices = primitive.find("indices");
        const bool indexed = indices != primitive.end();
        // Only plain numeric accessor indices form a cache key; other values go to readPrimitive,
        // which names the error. A non-indexed primitive uses UINT64_MAX as its index half, so it
        // never matches an indexed one with the same positions.
        const bool keyed = position.is_number_unsigned() && (!indexed || indices->is_number_unsigned());
        const std::pair<uint64_t, uint64_t> key(keyed ? position.get<uint64_t>() : 0,
                                                keyed && indexed ? indices->get<uint64_t>() : UINT64_MAX);
        if (keyed) {
            const auto known = primitiveSlots_.find(key);
            if (known != primitiveSlots_.end()) {
                slot = known->second;
                return true;
            }
        }
        ContentGeometry::Primitive read;
        if (!readPrimitive(position, indexed ? &*indices : nullptr, read, why)) return false;
        slot = out_.primitives.size();
        out_.primitives.push_back(read);
        // Only newly read primitives add to stored; cached ones were counted when first read.
        stored += read.vertexCount;
        if (keyed) primitiveSlots_.emplace(key, slot);
        return true;
    }

    // Checks a primitive's data and notes where they lie.
    bool readPrimitive(const json& position, const json* index, ContentGeometry::Primitive& out, std::string& why) {
        Span positions;
        if (!accessorSpan(doc_, bin_, position, "VEC3", positions, why)) return false;
        if (positions.componentType != Gltf::kFloat) return fail(why, "positions not float32");
        // Every position is checked to be finite, and the largest absolute coordinate stored is
        // tracked across all primitives.
        for (uint64_t i = 0; i < positions.count; ++i) {
            const char* at = positions.data + i * positions.stride;
            for (int c = 0; c < 3; ++c) {
                const double stored = floatAt(at + 4 * c);
                if (!std::isfinite(stored)) return fail(why, "non-finite position");
                out_.largestStored = std::max(out_.largestStored, std::abs(stored));
            }
        }
        // Offsets count from the start of BIN, which is copied byte for byte into out.bin at the
        // end. That keeps the offsets valid for place.
        out.positions = size_t(positions.data - bin_.data());
        out.vertexCount = positions.count;
        out.positionStride = positions.stride;

        if (index) {
            Span indices;
            if (!accessorSpan(doc_, bin_, *index, "SCALAR", indices, why)) return false;
            // accessorSpan accepts only unsigned byte, unsigned short, unsigned int and float, so
            // refusing float leaves the three unsigned index types.
            if (indices.componentType == Gltf::kFloat) return fail(why, "indices not unsigned integers");
            // Every index is checked against the position count here, so place never reads a
            // vertex outside the accessor.
            for (uint64_t i = 0; i < indices.count; ++i)
                if (indexAt(indices.data + i * indices.stride, indices.componentType) >= positions.count)
                    return fail(why, "index beyond the positions");
            out.indices = size_t(indices.data - bin_.data());
            out.indexCount = indices.count;
            out.indexStride = indices.stride;
            out.indexType = indices.componentType;
        } else {
            // Without indices, vertex i is its own index, so the count must fit in uint32_t.
            if (positions.count > UINT32_MAX) return fail(why, "too many positions");
            out.indexCount = positions.count;
        }
        // For example, 7 indices make two triangles and one stray index, so the primitive is
        // refused.
        if (out.indexCount % 3) return fail(why, "index count not a multiple of 3");
        return true;
    }

    const json& doc_;
    std::string_view bin_;
    Matrixd toTile_;
    ContentGeometry& out_;
    // Maps glTF mesh index to mesh slot.
    std::map<uint64_t, size_t> meshSlots_;
    std::vector<uint64_t> meshVertices_;  // the vertices of each mesh read, in all its primitives
    // Maps a pair of position accessor and index accessor (UINT64_MAX when none) to a primitive
    // slot.
    std::map<std::pair<uint64_t, uint64_t>, size_t> primitiveSlots_;
    // Maps a pair of mesh slot and matrix bits to an instance index.
    std::map<Placement, size_t> placements_;
};

bool readRtcCenter(const std::string& bytes, uint32_t featureJsonLength, osg::Vec3d& rtc, std::string& why) {
    // The feature table JSON starts right after the header and is featureJsonLength bytes long.
    const std::string tableText = bytes.substr(kB3dmHeader, featureJsonLength);
    // An empty or all-space table counts as an empty object.
    const json table = tableText.find_first_not_of(' ') == std::string::npos
                           ? json::object()
                           : json::parse(tableText, nullptr, false);
    if (!table.is_object()) return fail(why, "feature table JSON does not parse");
    const auto centre = table.find("RTC_CENTER");
    // Without RTC_CENTER, rtc stays at the caller's zero vector.
    if (centre == table.end()) return true;
    if (!centre->is_array() || centre->size() != 3) return fail(why, "RTC_CENTER is not 3 numbers");
    for (int i = 0; i < 3; ++i) {
        if (!(*centre)[i].is_number()) return fail(why, "RTC_CENTER is not 3 numbers");
        rtc[i] = (*centre)[i].get<double>();
    }
    return true;
}

}  // namespace

bool readB3dmGeometry(const std::string& bytes, ContentGeometry& out, std::string& why) {
    // out and why are reset first, so a failure never leaves a previous tile's data behind.
    out = ContentGeometry();
    why.clear();
    if (bytes.size() < kB3dmHeader || bytes.compare(0, 4, "b3dm") != 0) return fail(why, "no b3dm header");
    if (u32(bytes, 4) != 1) return fail(why, "b3dm version not 1");
    // The declared length must match the file exactly; padding or truncation is refused.
    if (u32(bytes, 8) != bytes.size()) return fail(why, "b3dm length is not the file's");
    uint64_t glbOffset = kB3dmHeader;
    // The glb starts after the header and the four tables, whose 32-bit lengths cannot overflow
    // the 64-bit sum.
    for (size_t field = 12; field < kB3dmHeader; field += 4) glbOffset += u32(bytes, field);
    // There must be room for the 12-byte glb header and the 8-byte JSON chunk header.
    if (glbOffset + 20 > bytes.size()) return fail(why, "b3dm tables overrun the file");
    osg::Vec3d rtc;
    if (!readRtcCenter(bytes, u32(bytes, 12), rtc, why)) return false;

    const size_t g = size_t(glbOffset);
    if (u32(bytes, g) != Gltf::kGlbMagic || u32(bytes, g + 4) != 2) return fail(why, "no glb version 2");
    const uint64_t glbLength = u32(bytes, g + 8);
    if (glbLength > bytes.size() - g) return fail(why, "glb overruns the file");
    const uint64_t jsonLength = u32(bytes, g + 12);
    if (u32(bytes, g + 16) != Gltf::kChunkJson || jsonLength > glbLength - 20) return fail(why, "glb JSON chunk malformed");
    const json doc = json::parse(bytes.substr(g + 20, size_t(jsonLength)), nullptr, false);
    if (!doc.is_object()) return fail(why, "glTF JSON does not parse");
    std::string_view bin;
    // The BIN chunk is optional. For example, glbLength 1000 and jsonLength 300 put its header at
    // 320, which needs 328 <= 1000 and allows a binLength of at most 672.
    const uint64_t binHeader = 20 + jsonLength;
    if (binHeader + 8 <= glbLength) {
        const uint64_t binLength = u32(bytes, size_t(g + binHeader));
        if (u32(bytes, size_t(g + binHeader + 4)) != Gltf::kChunkBin || binLength > glbLength - binHeader - 8)
            return fail(why, "glb BIN chunk malformed");
        bin = std::string_view(bytes).substr(size_t(g + binHeader + 8), size_t(binLength));
    }
    const json& required = doc.value("extensionsRequired", json::array());
    // Any required extension makes the tile unreadable here.
    if (!required.is_array() || !required.empty()) return fail(why, "glTF requires extensions");

    uint64_t scene = 0;
    // A file with neither scene nor scenes is accepted as empty geometry, while a scene index that
    // names nothing is refused.
    if (!count(doc, "scene", 0, scene) || !element(doc, "scenes", scene).is_object())
        return doc.contains("scenes") || doc.contains("scene") ? fail(why, "glTF scene missing") : true;
    const json& nodes = element(doc, "scenes", scene).value("nodes", json::array());
    if (!nodes.is_array()) return fail(why, "scene nodes malformed");
    if (!nodesFormTrees(doc, nodes, why)) return false;
    GlbReader reader(doc, bin, rtc, out);
    // Each scene root starts from the identity at depth 0.
    for (const json& node : nodes)
        if (!node.is_number_unsigned() || !reader.node(node.get<uint64_t>(), Matrixd(), 0, why))
            return why.empty() ? fail(why, "scene node malformed") : false;
    // Limits how far distinct placements may multiply the stored vertices.
    if (reader.drawn > reader.stored + kMostDrawnBeyondStored)
        return fail(why, "meshes drawn at " + std::to_string(out.instances.size()) + " places: " +
                             std::to_string(reader.drawn) + " vertices, over the " + std::to_string(reader.stored) +
                             " stored by more than " + std::to_string(kMostDrawnBeyondStored));
    // The BIN bytes are copied so primitive offsets stay valid after the input string is gone.
    out.bin.assign(bin.data(), bin.size());
    return true;
}

size_t ContentGeometry::primitiveCount(const ContentInstance& instance) const {
    return meshes[instance.mesh].size();
}

// Decodes the k-th primitive of the instance's mesh: float positions are multiplied by the
// instance matrix as row vectors.
void ContentGeometry::place(const ContentInstance& instance, size_t k, ContentMesh& out) const {
    const Primitive& p = primitives[meshes[instance.mesh][k]];
    out.positions.resize(size_t(p.vertexCount));
    for (size_t i = 0; i < out.positions.size(); ++i) {
        const char* at = bin.data() + p.positions + i * p.positionStride;
        out.positions[i] = osg::Vec3d(floatAt(at), floatAt(at + 4), floatAt(at + 8)) * instance.toTile;
    }
    // A zero indexType stands for a non-indexed primitive, which gets indices 0, 1, 2 and so on.
    out.indices.resize(size_t(p.indexCount));
    for (size_t i = 0; i < out.indices.size(); ++i)
        out.indices[i] = p.indexType ? indexAt(bin.data() + p.indices + i * p.indexStride, p.indexType) : uint32_t(i);
}

bool PlacedMeshes::next() {
    // The first call does not advance, so it lands on the first primitive.
    if (started_) ++primitive_;
    started_ = true;
    // Skips finished instances and instances whose mesh has no primitives, resetting the primitive
    // index for each new instance.
    while (instance_ < content_.instances.size() &&
           primitive_ >= content_.primitiveCount(content_.instances[instance_])) {
        ++instance_;
        primitive_ = 0;
    }
    // Past the last instance there is nothing to place. Later calls keep returning false because
    // instance_ no longer moves.
    if (instance_ == content_.instances.size()) return false;
    content_.place(content_.instances[instance_], primitive_, mesh_);
    return true;
}

}  // namespace Cesium
}  // namespace PELK
