#include "platform/tiles/cesium/GlbEncoder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/tiles/cesium/GltfConstants.h"
#include "platform/tiles/cesium/LinearColour.h"
#include "platform/tiles/cesium/TextureEncoder.h"

namespace PELK {
namespace Cesium {

namespace {

using json = nlohmann::json;

using namespace Gltf;

class GltfBuilder {
public:
    json doc = json::object();
    std::string bin;

    int addView(const void* data, size_t size, int target) {
        bin.append((4 - bin.size() % 4) % 4, '\0');
        json view = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", size}};
        if (target) view["target"] = target;
        bin.append(static_cast<const char*>(data), size);
        return push("bufferViews", std::move(view));
    }

    int addFloatAccessor(const std::vector<float>& values, int width, const char* type, bool bounds) {
        const int view = addView(values.data(), values.size() * sizeof(float), kArrayBuffer);
        json accessor = {{"bufferView", view}, {"componentType", kFloat}, {"count", values.size() / width},
                         {"type", type}};
        if (bounds) {
            std::vector<float> lo(values.begin(), values.begin() + width), hi = lo;
            for (size_t i = 0; i < values.size(); i += width)
                for (int c = 0; c < width; ++c) {
                    lo[c] = std::min(lo[c], values[i + c]);
                    hi[c] = std::max(hi[c], values[i + c]);
                }
            accessor["min"] = json(std::vector<double>(lo.begin(), lo.end()));
            accessor["max"] = json(std::vector<double>(hi.begin(), hi.end()));
        }
        return push("accessors", std::move(accessor));
    }

    int addIndexAccessor(const std::vector<uint32_t>& indices, size_t vertexCount) {
        int view, componentType;
        // 65535 is reserved (primitive restart), so 16 bits serve up to 65535 vertices (0..65534).
        if (vertexCount <= 65535) {
            std::vector<uint16_t> shorts(indices.begin(), indices.end());
            view = addView(shorts.data(), shorts.size() * 2, kElementArrayBuffer);
            componentType = kUnsignedShort;
        } else {
            view = addView(indices.data(), indices.size() * 4, kElementArrayBuffer);
            componentType = kUnsignedInt;
        }
        return push("accessors", {{"bufferView", view}, {"componentType", componentType},
                                  {"count", indices.size()}, {"type", "SCALAR"}});
    }

    int push(const char* array, json value) {
        json& list = doc[array];
        list.push_back(std::move(value));
        return int(list.size()) - 1;
    }
};

void putU32(std::string& out, uint32_t v) {
    char b[4];
    std::memcpy(b, &v, 4);  // glb is little-endian, as is every platform this builds for
    out.append(b, 4);
}

size_t padded(size_t n) { return (n + 3) & ~size_t(3); }

bool withinUnitSquare(const std::vector<float>& texcoords) {
    return std::all_of(texcoords.begin(), texcoords.end(), [](float t) { return t >= 0.0f && t <= 1.0f; });
}

}  // namespace

bool encodeGlb(const std::vector<GlbMesh>& meshes, int jpegQuality, std::string& glb) {
    // Textures first, so the binary buffer can be sized once: growing a buffer of megabytes piece by
    // piece costs more than the geometry itself.
    std::map<const MemoryTexture*, size_t> imageOf;
    std::vector<EncodedImage> images;
    std::vector<bool> repeats;  // per image: a mesh samples it outside the unit square
    size_t binSize = 0;
    for (const GlbMesh& m : meshes) {
        const size_t n = m.positions.size() / 3;
        binSize += padded(m.positions.size() * 4) + padded(m.normals.size() * 4) + padded(m.texcoords.size() * 4) +
                   padded(m.colors.size() * 4) + padded(m.indices.size() * (n <= 65535 ? 2 : 4));
        if (!m.texture || m.texcoords.empty()) continue;
        const bool outside = !withinUnitSquare(m.texcoords);
        auto known = imageOf.find(m.texture);
        if (known != imageOf.end()) {
            if (outside) repeats[known->second] = true;
            continue;
        }
        EncodedImage image;
        if (!encodeTexture(*m.texture, jpegQuality, image)) return false;
        binSize += padded(image.bytes.size());
        imageOf.emplace(m.texture, images.size());
        images.push_back(std::move(image));
        repeats.push_back(outside);
    }

    GltfBuilder g;
    g.bin.reserve(binSize);
    g.doc["asset"] = {{"version", "2.0"}, {"generator", "vantrel"}};
    std::vector<int> textureOf(images.size(), -1);  // image -> glTF texture, made on first use
    int repeatSampler = -1, clampSampler = -1;       // made on first use
    json sceneNodes = json::array();

    for (const GlbMesh& m : meshes) {
        const size_t vertexCount = m.positions.size() / 3;
        json attributes = {{"POSITION", g.addFloatAccessor(m.positions, 3, "VEC3", true)}};
        if (!m.normals.empty()) attributes["NORMAL"] = g.addFloatAccessor(m.normals, 3, "VEC3", false);
        if (!m.texcoords.empty()) attributes["TEXCOORD_0"] = g.addFloatAccessor(m.texcoords, 2, "VEC2", false);
        if (!m.colors.empty()) {
            std::vector<float> linear(m.colors.size());
            std::transform(m.colors.begin(), m.colors.end(), linear.begin(), srgbToLinear);
            attributes["COLOR_0"] = g.addFloatAccessor(linear, 3, "VEC3", false);
        }
        json primitive = {{"attributes", std::move(attributes)},
                          {"indices", g.addIndexAccessor(m.indices, vertexCount)},
                          {"mode", kTriangles}};

        json pbr = {{"metallicFactor", 0.0}, {"roughnessFactor", 1.0}};
        json material = json::object();
        const bool textured = m.texture && !m.texcoords.empty();
        const bool coloured = m.color != std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f};
        if (coloured) {
            pbr["baseColorFactor"] = {srgbToLinear(m.color[0]), srgbToLinear(m.color[1]), srgbToLinear(m.color[2]),
                                      m.color[3]};
            if (m.color[3] < 1.0f) material["alphaMode"] = "BLEND";
        }
        if (textured) {
            const size_t image = imageOf.at(m.texture);
            if (textureOf[image] < 0) {
                const EncodedImage& encoded = images[image];
                const int view = g.addView(encoded.bytes.data(), encoded.bytes.size(), 0);
                const int source = g.push("images", {{"bufferView", view}, {"mimeType", encoded.mimeType}});
                // No mipmaps: a baked atlas holds about one chart per face, and its lower levels would
                // average neighbouring charts, of other models too. Each level of detail has its own atlas.
                // An image sampled only within the unit square (a baked atlas) clamps: a viewer resamples
                // an image that repeats to powers of two first, which mixes neighbouring charts too.
                const int wrap = repeats[image] ? kRepeat : kClampToEdge;
                int& sampler = wrap == kRepeat ? repeatSampler : clampSampler;
                if (sampler < 0)
                    sampler = g.push("samplers", {{"magFilter", kLinear}, {"minFilter", kLinear},
                                                  {"wrapS", wrap}, {"wrapT", wrap}});
                textureOf[image] = g.push("textures", {{"sampler", sampler}, {"source", source}});
            }
            pbr["baseColorTexture"] = {{"index", textureOf[image]}};
            if (images[image].blend) material["alphaMode"] = "BLEND";
        }
        material["extensions"] = {{kUnlit, json::object()}};
        material["pbrMetallicRoughness"] = std::move(pbr);
        primitive["material"] = g.push("materials", std::move(material));
        json primitives = json::array();
        primitives.push_back(std::move(primitive));
        const int mesh = g.push("meshes", json{{"primitives", std::move(primitives)}});
        sceneNodes.push_back(g.push("nodes", json{{"mesh", mesh}}));
    }
    g.doc["scenes"] = json::array({json{{"nodes", std::move(sceneNodes)}}});
    g.doc["scene"] = 0;
    if (!meshes.empty()) g.doc["extensionsUsed"] = json::array({kUnlit});
    g.doc["buffers"] = json::array({json{{"byteLength", g.bin.size()}}});

    std::string text = g.doc.dump();
    text.append((4 - text.size() % 4) % 4, ' ');
    g.bin.append((4 - g.bin.size() % 4) % 4, '\0');
    // Both chunks are 4-aligned; the JSON chunk takes 4 more spaces when that brings the whole glb to
    // a multiple of 8 (padding the BIN chunk instead would draw a validator warning).
    if ((12 + 8 + text.size() + 8 + g.bin.size()) % 8 != 0) text.append(4, ' ');

    const size_t total = 12 + 8 + text.size() + 8 + g.bin.size();
    if (total > UINT32_MAX) return false;
    glb.reserve(glb.size() + total);
    putU32(glb, kGlbMagic);
    putU32(glb, 2);
    putU32(glb, uint32_t(total));
    putU32(glb, uint32_t(text.size()));
    putU32(glb, kChunkJson);
    glb += text;
    putU32(glb, uint32_t(g.bin.size()));
    putU32(glb, kChunkBin);
    glb += g.bin;
    return true;
}

}  // namespace Cesium
}  // namespace PELK
