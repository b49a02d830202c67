#pragma once
// The geometry and texture methods a node records; the codes are stored in "treenode" records.
#include <cstdint>

namespace PELK {

enum class GeometryProcessMethod : int32_t {
    UnProcess = 0,
    KeepCuted = 1,
    ReconFromCuted = 2,
    ReconFromChildren = 3,
};

enum class TextureProcessMethod : int32_t {
    UnProcess = 0,
    FromCuted = 1,
    FromChildren = 2,
};

}  // namespace PELK
