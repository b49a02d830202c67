#pragma once
#include <memory>
#include <vector>

#include "spatial/AddModelParams.h"
#include "spatial/CutCheck.h"
#include "spatial/SpatialIndexNode.h"

namespace PELK {

class CachManager;
class Model;
class ModelNode;
class SpatialReference;
class SpatialTransform;

// An octree over the index frame that keeps the meshes of one opacity class, cut at its cubes. Its
// pieces and records go to the cache it is built with, the cache of the run that builds it.
class SpatialIndex {
public:
    SpatialIndex(CachManager& cache, std::shared_ptr<SpatialReference> srs, bool opaque);
    virtual ~SpatialIndex() = default;
    SpatialIndex(const SpatialIndex&) = delete;
    SpatialIndex& operator=(const SpatialIndex&) = delete;

    // Inserts the model's meshes of this tree's opacity class and appends to `insertions` what they
    // brought. False when the model, its root or the input reference is missing, or no transform
    // joins the input to the index frame.
    virtual bool addModel(const std::shared_ptr<Model>& model, const std::shared_ptr<SpatialReference>& inputSrs,
                          const AddModelParams& params);
    // Inserts the node's meshes, then its children's; always true.
    virtual bool addModelNode(const std::shared_ptr<ModelNode>& node, const std::shared_ptr<SpatialTransform>& transform,
                              const AddModelParams& params);

    CachManager& cache;  // not owned
    std::shared_ptr<SpatialIndexNode> root;
    std::shared_ptr<SpatialReference> srs;
    bool opaque;
    std::vector<InsertedInput> insertions;  // one per addModel, for the cut check

private:
    InsertedInput* recording_ = nullptr;  // the record of the addModel under way
};

// Whether a mesh belongs to the transparent tree: its material has an opacity below 1, an opacity
// texture, or a 4-channel diffuse texture.
bool isTransparentMesh(const Mesh& mesh);

}  // namespace PELK
