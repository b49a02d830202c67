#include "app/CachModel.h"

#include "cach/CachManager.h"
#include "cach/SceneObject.h"
#include "core/Model.h"
#include "progress/TaskReporter.h"

namespace PELK {

namespace {

constexpr double kTextureStageWeight = 0.1;

void beginStoreTransaction() {
    if (CachManager::instance().serializer) CachManager::instance().serializer->beginTransaction();
}

void commitStoreTransaction() {
    if (CachManager::instance().serializer) CachManager::instance().serializer->commitTransaction();
}

}  // namespace

void cachModel(Model& model) {
    beginStoreTransaction();
    beginStage("cach Texture:", double(model.textures.size()), kTextureStageWeight);
    for (const auto& texture : model.textures) {
        if (texture && texture->id.empty()) saveTexture(texture);
        step(1);
    }
    endStage();

    auto object = std::make_shared<SceneObject>();
    object->id = CachManager::instance().newId();
    object->t = "model";
    object->n = model.path;
    cachModelNode(model.root);
    if (model.root) object->c.push_back(model.root->id);
    object->save();
    commitStoreTransaction();
}

bool cachModelNode(const std::shared_ptr<ModelNode>& node) {
    if (!node) return false;
    SceneObject object;
    object.t = "node";
    object.n = node->name;
    object.id = CachManager::instance().newId();
    node->id = object.id;
    for (const auto& child : node->children)
        if (cachModelNode(child)) object.c.push_back(child->id);
    object.save();
    return true;
}

}  // namespace PELK
