#pragma once
// Typed reading of task values: a value is taken only when it has the JSON type asked for (and
// fits the field); otherwise the field keeps its default, without a message.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace PELK {

// The member `key` of an object; null when `object` is not an object or has no such member.
const nlohmann::json* taskMember(const nlohmann::json& object, const char* key);

// A non-negative integer that fits a 32-bit signed field.
bool readTaskUnsigned(const nlohmann::json& object, const char* key, int32_t& out);
// An integer of either sign that fits a 32-bit signed field.
bool readTaskInteger(const nlohmann::json& object, const char* key, int32_t& out);
bool readTaskString(const nlohmann::json& object, const char* key, std::string& out);
bool readTaskBool(const nlohmann::json& object, const char* key, bool& out);

}  // namespace PELK
