#include "platform/tiles/cesium/Config.h"

#include <glog/logging.h>

#include "platform/util/InputWarning.h"

namespace PELK {
namespace Cesium {

bool Config::loadConfig(const nlohmann::json& value) {
    *this = Config();
    if (value.is_null()) return true;
    if (!value.is_object()) {
        LOG_INPUT_WARNING << "3dtiles config is not an object, defaults kept";
        return false;
    }
    auto quality = value.find("jpegQuality");
    // Parsed task files hold positive numbers as unsigned, values built in code as signed: take both.
    if (quality != value.end() && quality->is_number_integer() && quality->get<int64_t>() >= 1 &&
        quality->get<int64_t>() <= 100)
        jpegQuality = quality->get<int>();
    return true;
}

}  // namespace Cesium
}  // namespace PELK
