#pragma once
#include <memory>

namespace PELK {

class CachManager;
class Model;
class ModelNode;

// Stores a loaded model's textures (those without an id yet) and its node tree as "object"
// records of `cache`, in one store transaction.
void cachModel(Model& model, CachManager& cache);
// Stores a node's subtree, then the node itself; the node's id becomes its record's id. False only
// for a null node.
bool cachModelNode(const std::shared_ptr<ModelNode>& node, CachManager& cache);

}  // namespace PELK
