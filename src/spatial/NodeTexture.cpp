#include "spatial/NodeTexture.h"

#include <algorithm>
#include <climits>
#include <sstream>

#include <glog/logging.h>

#include "core/Model.h"
#include "core/Texture.h"
#include "platform/util/InputWarning.h"
#include "platform/util/RepeatedLine.h"
#include "spatial/LocalRoundTrip.h"
#include "spatial/NextLevelRing.h"
#include "spatial/SpatialIndex.h"
#include "spatial/SpatialIndexNode.h"
#include "spatial/SpatialMesh.h"
#include "spatial/Surface.h"
#include "spatial/TilesOutput.h"

namespace PELK {

namespace {

// The transparent tree keeps the alpha channel of its textures.
bool opaqueTree(const SpatialIndexNode& node) { return node.index ? node.index->opaque : node.prefix != "a"; }

std::string textureKey(const std::shared_ptr<Texture>& texture) {
    if (!texture->id.empty()) return texture->id;
    std::ostringstream key;
    key << "@" << static_cast<const void*>(texture.get());
    return key.str();
}

// A failed texture method leaves what an earlier run or pass gave the node.
class ResultsGuard {
public:
    explicit ResultsGuard(SpatialIndexNode& node) : node_(node), results_(node.results), us_(node.us) {
        node.results.clear();
    }
    bool fail() {
        node_.results = results_;
        node_.us = us_;
        return false;
    }

private:
    SpatialIndexNode& node_;
    std::vector<MeshRef> results_;
    bool us_;
};

// "node:ID", and " inputs:" with the source model nodes the pieces name, in order, once each.
std::string nodeLabel(const SpatialIndexNode& node, const std::vector<std::shared_ptr<SpatialMesh>>& pieces) {
    std::string label = "node:" + node.id;
    std::vector<std::string> inputs;
    for (const auto& piece : pieces)
        if (piece && !piece->objID.empty() && std::find(inputs.begin(), inputs.end(), piece->objID) == inputs.end())
            inputs.push_back(piece->objID);
    constexpr size_t kNamed = 8;
    for (size_t k = 0; k < inputs.size() && k < kNamed; ++k) label += (k == 0 ? " inputs:" : ",") + inputs[k];
    if (inputs.size() > kNamed) label += " and " + std::to_string(inputs.size() - kNamed) + " more";
    return label;
}

// A node whose texture could not be made, and that has no earlier results, still gets a tile of
// its triangles: its geometry result, untextured, as its one result.
void keepUntextured(SpatialIndexNode& node, const std::shared_ptr<SpatialMesh>& result, const std::string& label,
                    const char* reason) {
    if (!node.results.empty()) return;
    auto plain = std::make_shared<SpatialMesh>(*result);
    plain->id.clear();
    plain->material.reset();
    plain->uvs.clear();
    if (!saveResult(node, plain)) {
        LOG(ERROR) << "untextured result not stored, " << label;
        return;
    }
    LOG_INPUT_WARNING << "texture not made, the tile of " << label << " is untextured: " << reason;
}

// Nothing of the node's surface lies in its cube when its geometry result, clipped to the cube,
// has no surface (surfaceWithin): its pieces reached only into the margin, lay in a face that the
// next cube holds, or left only rounding slivers along a face. Such a node gets no tile; that is
// no fault.
bool showsNothing(const SpatialIndexNode& node, const SpatialMesh& result) {
    if (surfaceWithin(result.view(), boundOf(result.vertices), node).surface) return false;
    LOG(INFO) << "no surface within the cube, no tile: node:" << node.id;
    return true;
}

}  // namespace

void TextureStatistics::add(const std::vector<std::shared_ptr<SpatialMesh>>& pieces, const std::string& node) {
    size_t untextured = 0;
    for (const auto& piece : pieces) {
        if (!piece) continue;
        if (!piece->material || !piece->material->diffuseTexture) {
            ++untextured;
            continue;
        }
        const std::shared_ptr<Texture>& texture = piece->material->diffuseTexture;
        textures[textureKey(texture)] = {texture->width, texture->height};
        usePixels += piece->pixelArea();
    }
    if (untextured > 0) {
        static RepeatedLine line("m->material->diffuseTexture empty", google::GLOG_WARNING);
        if (line.take()) LOG(WARNING) << "m->material->diffuseTexture empty node:" << node << " pieces:" << untextured;
    }
    refsPixels = 0;
    for (const auto& entry : textures) refsPixels += double(entry.second.first) * double(entry.second.second);
}

AtlasBreak nextAtlasBreak(int32_t width, int32_t height, const TextureStatistics& sta, int32_t maxPixelSize) {
    // 64 bits: 4 x 32768^2 and 65536^2 do not fit 32.
    const int64_t next = 4 * int64_t(width) * int64_t(height);
    if (double(next) > sta.refsPixels) return AtlasBreak::RefsPixels;
    if (double(next) > sta.usePixels) return AtlasBreak::UsePixels;
    if (next > int64_t(maxPixelSize) * int64_t(maxPixelSize)) return AtlasBreak::MaxPixels;
    return AtlasBreak::None;
}

bool saveResult(SpatialIndexNode& node, const std::shared_ptr<SpatialMesh>& piece) {
    if (!piece) return false;
    const std::shared_ptr<Texture> texture = piece->material ? piece->material->diffuseTexture : nullptr;
    // A result whose texture is not stored would come back untextured.
    if (texture && texture->id.empty() && !saveTexture(node.cache(), texture)) {
        LOG(ERROR) << "result texture not stored, node:" << node.id;
        return false;
    }
    const std::shared_ptr<SpatialMesh> clipped = interWithAABB(piece, node, 0.0);
    if (!clipped) {
        LOG(INFO) << "saveResult interWithAABB failed";
        return false;
    }
    if (!saveSpatialMesh(node.cache(), clipped)) return false;
    node.results.push_back(MeshRef{clipped->id, clipped->vertices.size()});
    return true;
}

bool saveLocalResult(SpatialIndexNode& node, const std::shared_ptr<Mesh>& mesh, const SpatialMesh* exact) {
    // The baked vertices at the result's own node-local positions get their exact positions back.
    LocalRoundTrip trip(node);
    if (exact) trip.remember(*exact);
    return saveResult(node, trip.toWorld(mesh));
}

double drawnPixelSize(const SpatialIndexNode& node, int32_t size) {
    if (!(node.tileSize > 0) || size <= 0) return 0.0;
    // The error of the node's tile of that atlas: the base error at that side limit.
    const double error = TilesOutput::baseGeometricError(node.tileSize, size);
    return 2.0 * error / kViewerScreenSpaceError / node.tileSize;
}

bool generateTexture(SpatialIndexNode& node, Model& model, const std::shared_ptr<Mesh>& mesh,
                     const TextureRequest& request, const TextureBake& bake) {
    if (!model.root || !mesh || !bake) return false;
    BakeRequest bakeRequest;
    bakeRequest.source = &model;
    bakeRequest.size = request.size;
    bakeRequest.texelsPerUnit = request.texelsPerUnit;
    bakeRequest.viewerPixel = drawnPixelSize(node, request.size);
    bakeRequest.rgb = opaqueTree(node);
    bakeRequest.maxSide = request.maxSide;
    bakeRequest.label = request.label.empty() ? "node:" + node.id : request.label;
    if (!bake(*mesh, bakeRequest)) return false;
    if (request.unshare) mesh->unshareVertices();
    return saveLocalResult(node, mesh, request.exact.get());
}

bool textureFromCuted(SpatialIndexNode& node, const TextureOptions& options, const TextureBake& bake) {
    ResultsGuard guard(node);
    const std::shared_ptr<SpatialMesh> result = loadSpatialMesh(node.cache(), node.resultId);
    if (!result) {
        LOG(ERROR) << "  load result failed:" << node.id;
        return guard.fail();
    }
    if (showsNothing(node, *result)) return guard.fail();
    // Every bake starts from the same mesh, checked once.
    Mesh checked = *node.toLocal(result);
    const std::vector<std::shared_ptr<SpatialMesh>> pieces = node.loadCutedMeshes();
    if (pieces.empty()) return guard.fail();

    Model model;
    for (const auto& piece : pieces) node.addMeshToModel(piece, model, true);
    model.computeBound();
    TextureStatistics sta;
    sta.add(pieces, node.id);
    bool us = false;

    const std::string label = nodeLabel(node, pieces);
    const bool unshare = node.geometryMethod != GeometryProcessMethod::KeepCuted;
    checked.removeInvalidTriangles("node:" + node.id);
    for (int n = 0;; ++n) {
        const int64_t size = int64_t(options.pixelSize) * (int64_t(1) << n);
        // Side limits past the int range, or that do not grow, end the loop.
        if (size > INT32_MAX || (n > 0 && size <= 0)) {
            LOG(WARNING) << "atlas break by size:" << node.id;
            break;
        }
        auto local = std::make_shared<Mesh>(checked);
        const TextureRequest request{int32_t(size), 0, unshare, label, result, options.maxPixelSize};
        if (!generateTexture(node, model, local, request, bake)) {
            LOG(WARNING) << "atlas break by failed:" << node.id << " size:" << size;
            break;
        }
        // Only the last level gets more than one atlas.
        if (hasNextLevel(node, options.maxLevel)) break;

        const std::shared_ptr<Texture> baked = local->material ? local->material->diffuseTexture : nullptr;
        const AtlasBreak stop =
            nextAtlasBreak(baked ? baked->width : 0, baked ? baked->height : 0, sta, options.maxPixelSize);
        if (stop == AtlasBreak::RefsPixels) {
            LOG(WARNING) << "atlas break by nextAltLasPixels > sta.refsPixels:" << node.id;
            us = true;
            break;
        }
        if (stop == AtlasBreak::UsePixels) {
            LOG(WARNING) << "atlas break by nextAltLasPixels > usePixels:" << node.id;
            break;
        }
        if (stop == AtlasBreak::MaxPixels) {
            LOG(WARNING) << "atlas break by nextAltLasPixels * options.maxPixelSize:" << node.id;
            break;
        }
    }
    if (node.results.empty()) {
        guard.fail();
        keepUntextured(node, result, label, "no atlas could be baked from its pieces");
        return false;
    }
    node.us = us;
    node.textureMethod = TextureProcessMethod::FromCuted;
    return true;
}

bool textureFromChildren(SpatialIndexNode& node, const TextureOptions& options, const TextureBake& bake) {
    ResultsGuard guard(node);
    const std::shared_ptr<SpatialMesh> result = loadSpatialMesh(node.cache(), node.resultId);
    if (!result) {
        LOG(ERROR) << "  load result failed:" << node.id;
        return guard.fail();
    }
    if (showsNothing(node, *result)) return guard.fail();
    const std::shared_ptr<Mesh> local = node.toLocal(result);

    Model model;
    for (const auto& next : loadNextLevelRing(node)) {
        // The last result is the largest atlas.
        if (!next->results.empty()) node.addMeshToModelById(next->results.back().id, model, true);
    }
    model.computeBound();

    const TextureRequest request{options.pixelSize, 0, true, "", result, options.maxPixelSize};
    if (!generateTexture(node, model, local, request, bake)) {
        guard.fail();
        if (node.results.empty())
            keepUntextured(node, result, nodeLabel(node, node.loadCutedMeshes()),
                           model.root ? "no atlas could be baked from the next level" : "the next level has no results");
        return false;
    }
    node.textureMethod = TextureProcessMethod::FromChildren;
    return true;
}

}  // namespace PELK
