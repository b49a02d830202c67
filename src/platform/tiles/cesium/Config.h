#pragma once
#include <nlohmann/json.hpp>

namespace PELK {
namespace Cesium {

// Settings of the tile writer, from the task's "3dtiles" object.
class Config {
public:
    static constexpr int defaultJpegQuality = 90;

    int jpegQuality = defaultJpegQuality;  // "jpegQuality": integer 1..100, JPEG textures

    // Resets to the defaults and takes every key that has the expected type and range. A null value
    // keeps the defaults; a value that is neither null nor an object is refused (false).
    bool loadConfig(const nlohmann::json& value);
};

}  // namespace Cesium
}  // namespace PELK
