#pragma once
#include <cstdint>
#include <string>

namespace PELK {

// How a model is inserted into a SpatialIndex. The driver fills every field from the index
// configuration and the input; the defaults are those of an empty task.
struct AddModelParams {
    int32_t minLevel = 0;            // nodes from this level down keep pieces
    int32_t maxVertexCount = 15000;  // vertex budget of a leaf; negative: never split
    double cutMargin = 4.0 / 256;    // relative margin of the insertion cut
    int32_t maxLevel = 18;           // deepest level a leaf may split to
    std::string source;              // the input's file, named by the messages of refused triangles
};

}  // namespace PELK
