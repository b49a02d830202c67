#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace PELK {

// A cached SpatialMesh by id, with its vertex count.
struct MeshRef {
    std::string id;
    uint64_t vertexCount = 0;

    // {"id": string, "vertexCount": unsigned integer}
    nlohmann::json toJson() const;
    // False, leaving this reference unchanged, when the value does not have that form.
    bool fromJson(const nlohmann::json& value);

    bool operator==(const MeshRef& o) const { return id == o.id && vertexCount == o.vertexCount; }
};

}  // namespace PELK
