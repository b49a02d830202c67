#pragma once
#include <memory>

namespace PELK {

class Model;
class ModelNode;

// Stores a loaded model's textures (those without an id yet) and its node tree as "object"
// records, in one store transaction.
void cachModel(Model& model);
// Stores a node's subtree, then the node itself; the node's id becomes its record's id. False only
// for a null node.
bool cachModelNode(const std::shared_ptr<ModelNode>& node);

}  // namespace PELK
