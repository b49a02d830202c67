#include "app/CachModel.h"

#include "cach/CachManager.h"
#include "cach/SceneObject.h"
#include "core/Model.h"
#include "progress/TaskReporter.h"

namespace PELK {

namespace {

constexpr double kTextureStageWeight = 0.1;

void beginStoreTransaction(CachManager& cache) {
    if (cache.serializer) cache.serializer->beginTransaction();
}

void commitStoreTransaction(CachManager& cache) {
    if (cache.serializer) cache.serializer->commitTransaction();
}

}  // namespace

void cachModel(Model& model, CachManager& cache) {
    beginStoreTransaction(cache);
    beginStage("cach Texture:", double(model.textures.size()), kTextureStageWeight);
    for (const auto& texture : model.textures) {
        if (texture && texture->id.empty()) cache.put(texture);
        step(1);
    }
    endStage();

    auto object = std::make_shared<SceneObject>();
    object->id = cache.newId();
    object->t = "model";
    object->n = model.path;
    cachModelNode(model.root, cache);
    if (model.root) object->c.push_back(model.root->id);
    object->save(cache);
    commitStoreTransaction(cache);
}

bool cachModelNode(const std::shared_ptr<ModelNode>& node, CachManager& cache) {
    if (!node) return false;
    SceneObject object;
    object.t = "node";
    object.n = node->name;
    object.id = cache.newId();
    node->id = object.id;
    for (const auto& child : node->children)
        if (cachModelNode(child, cache)) object.c.push_back(child->id);
    object.save(cache);
    return true;
}

}  // namespace PELK
