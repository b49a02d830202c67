/*
 * Typed readers built on taskMember. Each returns false and leaves `out` untouched when the key is
 * missing, holds another JSON type, or does not fit int32_t, and writes `out` only on success.
 */
#include "app/TaskValues.h"

#include <limits>

namespace PELK {

const nlohmann::json* taskMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    // The pointer points into `object` and stays valid only while that object lives unchanged.
    return it == object.end() ? nullptr : &*it;
}

bool readTaskUnsigned(const nlohmann::json& object, const char* key, int32_t& out) {
    const nlohmann::json* v = taskMember(object, key);
    // The parser stores non-negative integers as unsigned, so negative numbers and floats are
    // rejected here.
    if (!v || !v->is_number_unsigned()) return false;
    const uint64_t value = v->get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool readTaskInteger(const nlohmann::json& object, const char* key, int32_t& out) {
    const nlohmann::json* v = taskMember(object, key);
    if (!v || !v->is_number_integer()) return false;
    // Unsigned values are handled apart, because get<int64_t> on a value above the int64_t maximum
    // would wrap instead of being rejected.
    if (v->is_number_unsigned()) {
        const uint64_t value = v->get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
        out = static_cast<int32_t>(value);
        return true;
    }
    const int64_t value = v->get<int64_t>();
    // For example, -2147483649 or 2147483648 returns false.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool readTaskString(const nlohmann::json& object, const char* key, std::string& out) {
    const nlohmann::json* v = taskMember(object, key);
    if (!v || !v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

bool readTaskBool(const nlohmann::json& object, const char* key, bool& out) {
    const nlohmann::json* v = taskMember(object, key);
    if (!v || !v->is_boolean()) return false;
    out = v->get<bool>();
    return true;
}

}  // namespace PELK
