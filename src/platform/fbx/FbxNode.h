#pragma once
#include <string>
#include <vector>

#include "platform/tiles/Matrix.h"

namespace PELK {
namespace Fbx {

class Mesh;
struct SurfaceMaterial;

enum class NodeAttribute { None, Mesh };

// A node of the scene tree. Matrices take row vectors (v * M).
class Node {
public:
    // The node's frame in scene coordinates: its local transform followed by those of its
    // ancestors (the root's carries the scene's axis and unit conversion).
    Matrixd evaluateGlobalTransform() const;

    std::string name;         // UTF-8
    Matrixd localTransform;   // the node's frame in its parent's frame (pivots and offsets included)
    // Places the node's own geometry in the node's frame; children do not inherit it.
    Matrixd geometricTransform;
    NodeAttribute attribute = NodeAttribute::None;
    Mesh* mesh = nullptr;                    // the geometry when the attribute is a mesh
    std::vector<SurfaceMaterial*> materials;  // material slots; null for an empty slot
    Node* parent = nullptr;
    std::vector<Node*> children;
};

}  // namespace Fbx
}  // namespace PELK
