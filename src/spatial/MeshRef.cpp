/*
 * Converts a mesh reference to and from a two-field JSON object; fromJson checks both fields'
 * types before assigning either, so a malformed value leaves the reference unchanged.
 */
#include "spatial/MeshRef.h"

namespace PELK {

nlohmann::json MeshRef::toJson() const {
    return nlohmann::json{{"id", id}, {"vertexCount", vertexCount}};
}

bool MeshRef::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return false;
    const auto i = value.find("id");
    const auto v = value.find("vertexCount");
    if (i == value.end() || !i->is_string() || v == value.end() || !v->is_number_unsigned()) return false;
    id = i->get<std::string>();
    vertexCount = v->get<uint64_t>();
    return true;
}

}  // namespace PELK
