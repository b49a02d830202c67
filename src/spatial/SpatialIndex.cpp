#include "spatial/SpatialIndex.h"

#include <glog/logging.h>

#include "cach/CachManager.h"
#include "core/Model.h"
#include "core/Texture.h"
#include "platform/util/RepeatedLine.h"
#include "platform/tiles/SpatialTransform.h"
#include "progress/TaskReporter.h"
#include "spatial/SpatialMesh.h"
#include "spatial/SpreadTriangles.h"

namespace PELK {

SpatialIndex::SpatialIndex(std::shared_ptr<SpatialReference> srs, bool opaque) : srs(std::move(srs)), opaque(opaque) {
    root = std::make_shared<SpatialIndexNode>(this, 0, 0, 0, 0);
}

bool isTransparentMesh(const Mesh& mesh) {
    const std::shared_ptr<Material>& m = mesh.material;
    if (!m) return false;
    return m->opacity < 1.0f || m->opacityTexture || (m->diffuseTexture && m->diffuseTexture->channels == 4);
}

bool SpatialIndex::addModel(const std::shared_ptr<Model>& model, const std::shared_ptr<SpatialReference>& inputSrs,
                            const AddModelParams& params) {
    if (!model || !model->root || !inputSrs) return false;
    const std::shared_ptr<SpatialTransform> transform = SpatialTransform::create(inputSrs, srs);
    if (!transform) return false;
    const bool added = addModelNode(model->root, transform, params);
    RepeatedLine::summariseAll();
    return added;
}

bool SpatialIndex::addModelNode(const std::shared_ptr<ModelNode>& node, const std::shared_ptr<SpatialTransform>& transform,
                                const AddModelParams& params) {
    if (!node) return true;
    for (const std::shared_ptr<Mesh>& mesh : node->meshes) {
        if (!mesh || isTransparentMesh(*mesh) == opaque) continue;
        auto piece = std::make_shared<SpatialMesh>();
        piece->fromMesh(mesh, node->matrix, transform);
        piece->objID = node->name;
        const std::shared_ptr<SpatialMesh> inserted = limitPieceSpread(piece, params.minLevel, params.source);
        // Pieces of an unnamed model node (OBJ, PLY) are known by their input's file.
        if (inserted && inserted->objID.empty()) inserted->objID = params.source;

        const std::shared_ptr<CachSerialize> store = CachManager::instance().serializer;
        if (store) store->beginTransaction();
        if (inserted) root->addMesh(inserted, params);
        if (store) store->commitTransaction();
        if (!mesh->vertices.empty()) step(double(mesh->vertices.size()));
    }
    for (const std::shared_ptr<ModelNode>& child : node->children) addModelNode(child, transform, params);
    LOG(INFO) << "addModelNode  name:" << node->name;
    return true;
}

}  // namespace PELK
