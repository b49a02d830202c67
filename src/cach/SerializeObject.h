#pragma once
#include <cstdint>
#include <string>

namespace PELK {

class CachManager;

// Base of every object the object cache stores: textures, scene objects, mesh pieces, tree nodes.
class SerializeObject {
public:
    virtual ~SerializeObject() = default;

    // Writes the object's record through the cache's store.
    virtual bool save(CachManager& cache) = 0;
    // Fills the object from the record of its id in the cache's store.
    virtual bool load(CachManager& cache) = 0;
    // Bytes the object holds in memory.
    virtual uint64_t dataSize() { return 0; }

    // Object id; empty until the object is first stored or given one.
    std::string id;
};

}  // namespace PELK
