#pragma once
#include <cstdint>

namespace PELK {

// Per-node data of the reconstruction octree: the node's number and its flags.
struct TreeNodeData {
    // The node lies inside the unit cube.
    static constexpr uint8_t InCubeFlag = 0x01;
    // The node is active and inside the unit cube: it carries one variable of the linear system.
    static constexpr uint8_t InSystemFlag = 0x02;
    // Set on a node to hide its children: they are not active and take no part in the system.
    static constexpr uint8_t HiddenChildrenFlag = 0x80;

    int nodeIndex = -1;
    uint8_t flags = 0;
};

}  // namespace PELK
