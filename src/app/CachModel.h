#pragma once
#include <memory>
#include <string>
#include <vector>

namespace PELK {

class CachManager;
class Model;
class ModelNode;

// Stores a loaded model's textures (those without an id yet) and its node tree as "object"
// records of `cache`, in one store transaction; the model's record keeps the size and modification
// time of its files (modelFiles).
void cachModel(Model& model, CachManager& cache);
// Stores a node's subtree, then the node itself; the node's id becomes its record's id. False only
// for a null node.
bool cachModelNode(const std::shared_ptr<ModelNode>& node, CachManager& cache);

// The files a model was read from, as far as its load tells, each once: the input (every regular
// file under an input folder such as an OSGB tile set), the files its reader read besides it (an
// OBJ's MTL files) and the texture files it holds (not textures a file embeds).
std::vector<std::string> modelFiles(const Model& model);

// At a reload from the object cache: names in a WARNING each cached input model whose files
// changed in size or modification time since its record was written (or can no longer be read),
// since the reload uses what the cache holds. A cache whose model records predate these times gets
// one WARNING that it cannot tell.
void warnChangedInputs(CachManager& cache);

}  // namespace PELK
