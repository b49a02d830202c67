#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cach/SerializeObject.h"

namespace PELK {

// Cached description of a model or a model node: its kind, name and the ids of its child nodes.
class SceneObject : public SerializeObject {
public:
    static constexpr const char* cachType = "object";

    bool save(CachManager& cache) override;
    bool load(CachManager& cache) override;

    std::string t;               // "model" or "node"
    std::string n;               // name, local code page
    std::vector<std::string> c;  // object ids of the child nodes' records
    // A model's input files as they were when it was read (written and read by the app's
    // CachModel); null in records of earlier versions.
    nlohmann::json f;
};

}  // namespace PELK
