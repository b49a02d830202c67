#pragma once
// The glTF 2.0 enumerations and glb markers the tile writer, the tile reader and their tests use.
#include <cstdint>

namespace PELK {
namespace Cesium {
namespace Gltf {

// Accessor component types.
constexpr int kUnsignedByte = 5121;
constexpr int kUnsignedShort = 5123;
constexpr int kUnsignedInt = 5125;
constexpr int kFloat = 5126;

// Buffer view targets.
constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;

// Primitive mode.
constexpr int kTriangles = 4;

// Sampler filters and wrap modes.
constexpr int kNearest = 9728;
constexpr int kLinear = 9729;
constexpr int kRepeat = 10497;
constexpr int kClampToEdge = 33071;
constexpr int kMirroredRepeat = 33648;

// The glb header's magic and its chunk types.
constexpr uint32_t kGlbMagic = 0x46546C67;   // "glTF"
constexpr uint32_t kChunkJson = 0x4E4F534A;  // "JSON"
constexpr uint32_t kChunkBin = 0x004E4942;   // "BIN\0"

constexpr const char* kUnlit = "KHR_materials_unlit";

}  // namespace Gltf
}  // namespace Cesium
}  // namespace PELK
