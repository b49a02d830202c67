/*
 * Runs the geometry and texture passes over one spatial tree and stores each worked node in the
 * object cache. processData calls processGeometry for the three geometry methods in order, then
 * opens the GL renderer, calls processTexture for the two texture methods, and releases the
 * renderer. Each pass collects its nodes and sorts them deepest level first. It then works them
 * inside one store transaction and one progress stage, stepping once per node, skipped ones
 * included. skippedNodesHaveResults repeats the same collection and sort to check that the nodes a
 * skip leaves out of a reloaded tree already hold results.
 */
#include "app/ProcessData.h"

#include <algorithm>
#include <string>

#include <glog/logging.h>

#include "cach/CachManager.h"
#include "platform/util/RepeatedLine.h"
#include "progress/TaskReporter.h"
#include "render/OpenglRender.h"
#include "spatial/NodeMethods.h"
#include "spatial/NodeRebuildPass.h"

namespace PELK {

namespace {

// With no serializer there is no transaction to open, and the pass goes on without one.
void beginStoreTransaction(CachManager& cache) {
    if (cache.serializer) cache.serializer->beginTransaction();
}

void commitStoreTransaction(CachManager& cache) {
    if (cache.serializer) cache.serializer->commitTransaction();
}

// Deeper nodes first, so that a node reading the next level's stored results finds them; the
// collected order stays among nodes of one level.
void sortDeepestFirst(SpatialNodeList& nodes) {
    // Stability matters for the skips: a skip of n covers the first n nodes of this order, here
    // and in skippedNodesHaveResults, so both must see the same order.
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const std::shared_ptr<SpatialIndexNode>& a, const std::shared_ptr<SpatialIndexNode>& b) {
                         return a->level > b->level;
                     });
}

// The geometry passes and skippedNodesHaveResults both build their options here, so for a method
// both collect the same set of nodes.
GeometryOptions geometryOptions(const IndexConfig& indexConfig, int32_t method) {
    GeometryOptions options;
    options.minLevel = indexConfig.minLevel;
    options.maxLevel = indexConfig.maxLevel;
    options.maxVertexCount = indexConfig.maxVertexCount;
    options.pixelSize = indexConfig.pixelSize;
    options.outputDir = indexConfig.outputDir;
    options.method = method;
    return options;
}

}  // namespace

// Any code not listed, UnProcess included, gets the default name.
const char* geometryProcessMethodName(int32_t method) {
    switch (method) {
        case int32_t(GeometryProcessMethod::KeepCuted):
            return "gpKeepCuted";
        case int32_t(GeometryProcessMethod::ReconFromCuted):
            return "gpReconFromCuted";
        case int32_t(GeometryProcessMethod::ReconFromChildren):
            return "gpReconFromChildren";
        default:
            return "gpUnProcess";
    }
}

const char* textureProcessMethodName(int32_t method) {
    switch (method) {
        case int32_t(TextureProcessMethod::FromCuted):
            return "tpFromCuted";
        case int32_t(TextureProcessMethod::FromChildren):
            return "tpFromChildren";
        default:
            return "tpUnProcess";
    }
}

bool processGeometry(const std::shared_ptr<SpatialIndexNode>& root, const IndexConfig& indexConfig, int32_t method,
                     int32_t skip, CachManager& cache) {
    // A negative skip leaves the whole pass out; a skip of zero works every node.
    if (skip < 0) return true;
    const GeometryOptions options = geometryOptions(indexConfig, method);

    SpatialNodeList nodes;
    collectGeometry(root, nodes, options);
    const size_t count = nodes.size();
    LOG(INFO) << "collect tile  for generate  geometry   count:" << count
              << " method:" << geometryProcessMethodName(method);
    if (count == 0) return true;
    sortDeepestFirst(nodes);

    beginStoreTransaction(cache);
    beginStage("processGeometry:", double(count), 1.0);
    // The skip counts whole nodes from the front of the sorted list, clamped to count. With 10
    // nodes and skip 4, nodes 0 to 3 only advance the progress and nodes 4 to 9 are worked; with
    // skip 25, all 10 are stepped over.
    const size_t first = std::min(count, size_t(skip));
    for (size_t i = 0; i < first; ++i) step(1);
    const auto begin = [&](size_t i) { LOG(INFO) << "geometry process :" << nodes[i]->id; };
    // Runs after each node's method, so every worked node is saved before it is reported. Together
    // with the skipped steps, the stage advances exactly count times.
    const auto done = [&](size_t i) {
        SpatialIndexNode& node = *nodes[i];
        node.save(cache);
        LOG(INFO) << "geometry process :" << node.id
                  << " method:" << geometryProcessMethodName(int32_t(node.geometryMethod)) << " progress:" << i + 1
                  << "/" << count;
        step(1);
    };
    // KeepCuted runs one node at a time here; the other methods hand the sorted list and the start
    // index to rebuildPass, with the same begin and done callbacks.
    if (method == int32_t(GeometryProcessMethod::KeepCuted)) {
        for (size_t i = first; i < count; ++i) {
            begin(i);
            keepCuted(*nodes[i], options);
            done(i);
        }
    } else {
        rebuildPass(nodes, first, options, RebuildSteps(), rebuildConcurrency(cache), begin, done);
    }
    endStage();
    commitStoreTransaction(cache);
    RepeatedLine::summariseAll();
    return true;
}

bool skippedNodesHaveResults(const std::shared_ptr<SpatialIndexNode>& root, const IndexConfig& indexConfig,
                             const ProcessSkips& skips, const char* tree) {
    const struct {
        GeometryProcessMethod method;
        int32_t skip;
        const char* key;
    } passes[] = {{GeometryProcessMethod::KeepCuted, skips.skipGpCuted, "skipGpCuted"},
                  {GeometryProcessMethod::ReconFromCuted, skips.skipGpReconCuted, "skipGpReconCuted"},
                  {GeometryProcessMethod::ReconFromChildren, skips.skipGpReconChildren, "skipGpReconChildren"}};
    bool kept = true;
    for (const auto& pass : passes) {
        // A zero skip leaves no node out, and a null root has no nodes, so either case has nothing
        // to check.
        if (pass.skip == 0 || !root) continue;
        // The nodes in the order the pass works them.
        SpatialNodeList nodes;
        collectGeometry(root, nodes, geometryOptions(indexConfig, int32_t(pass.method)));
        sortDeepestFirst(nodes);
        // A negative skip drops the whole pass, so every node counts as left out; otherwise the
        // first skip nodes are checked. For example, skip 3 over 5 nodes checks nodes 0 to 2.
        const size_t skipped = pass.skip < 0 ? nodes.size() : std::min(nodes.size(), size_t(pass.skip));
        size_t missing = 0;
        std::string first;
        for (size_t i = 0; i < skipped; ++i)
            if (nodes[i]->geometryMethod == GeometryProcessMethod::UnProcess || nodes[i]->resultId.empty())
                if (missing++ == 0) first = nodes[i]->id;
        if (missing == 0) continue;
        LOG(ERROR) << "pass skip refused: index." << tree << ".geometry." << pass.key << " = " << pass.skip
                   << " leaves out nodes of the " << geometryProcessMethodName(int32_t(pass.method))
                   << " pass that the reloaded trees hold no result for (" << missing << ", first " << first
                   << "), so they would have no tile; the run that stored the trees did not work them";
        // A failing pass clears kept, but the loop goes on, so every failing pass gets its own
        // ERROR line.
        kept = false;
    }
    return kept;
}

bool processTexture(const std::shared_ptr<SpatialIndexNode>& root, const IndexConfig& indexConfig, int32_t method,
                    int32_t skip, CachManager& cache) {
    if (skip < 0) return true;
    TextureOptions options;
    options.pixelSize = indexConfig.pixelSize;
    options.maxPixelSize = indexConfig.maxTextureSize;
    options.maxLevel = indexConfig.maxLevel;
    options.method = method;

    SpatialNodeList nodes;
    collectTexture(root, nodes, options);
    const size_t count = nodes.size();
    LOG(INFO) << "collect tile  for generate texture   count:" << count
              << " method:" << textureProcessMethodName(method);
    if (count == 0) return true;
    sortDeepestFirst(nodes);

    beginStoreTransaction(cache);
    beginStage("processTexture:", double(count), 1.0);
    for (size_t i = 0; i < count; ++i) {
        // Unlike processGeometry, the skip is tested per index; skip is non-negative here, so the
        // cast keeps its value.
        if (i >= size_t(skip)) {
            SpatialIndexNode& node = *nodes[i];
            LOG(INFO) << "texture process:" << node.id;
            // Any method other than FromCuted bakes from the children.
            if (method == int32_t(TextureProcessMethod::FromCuted))
                textureFromCuted(node, options);
            else
                textureFromChildren(node, options);
            node.save(cache);
            LOG(INFO) << "texture process:" << node.id
                      << " method:" << textureProcessMethodName(int32_t(node.textureMethod))
                      << " progress:" << i + 1 << "/" << count;
        }
        // Every node steps the progress, worked or skipped, so the stage reaches count.
        step(1);
    }
    endStage();
    commitStoreTransaction(cache);
    RepeatedLine::summariseAll();
    return true;
}

bool processData(const std::shared_ptr<SpatialIndexNode>& root, const IndexConfig& indexConfig,
                 const ProcessSkips& skips, CachManager& cache) {
    // A null root returns before any stage is opened.
    if (!root) return false;
    // The third arguments split the work: 0.4 and 0.6 for geometry and texture, and within them
    // 0.1, 0.4, 0.5 and 0.5, 0.5, each group adding up to 1.
    beginStage("process gemetry data:", 1, 0.4);
    beginStage("process gpKeepCuted data:", 1, 0.1);
    // processGeometry returns true on every path, so its result is not checked.
    processGeometry(root, indexConfig, int32_t(GeometryProcessMethod::KeepCuted), skips.skipGpCuted, cache);
    endStage();
    beginStage("process gpReconFromCuted data:", 1, 0.4);
    processGeometry(root, indexConfig, int32_t(GeometryProcessMethod::ReconFromCuted), skips.skipGpReconCuted, cache);
    endStage();
    beginStage("process gpReconFromChildren data:", 1, 0.5);
    processGeometry(root, indexConfig, int32_t(GeometryProcessMethod::ReconFromChildren), skips.skipGpReconChildren, cache);
    endStage();
    endStage();

    beginStage("process texture data:", 1, 0.6);
    // When this fails, the geometry passes' nodes are already saved; only the texture passes are
    // lost.
    if (initRender() == -1) {
        LOG(ERROR) << "init opengl render failed";
        // A failed renderer would refuse the next tree's set-up as well.
        releaseRender();
        // Closes the texture stage opened above, so the stages stay balanced on the early return.
        endStage();
        return false;
    }
    beginStage("process tpFromCuted data:", 1, 0.5);
    processTexture(root, indexConfig, int32_t(TextureProcessMethod::FromCuted), skips.skipTpCuted, cache);
    endStage();
    beginStage("process tpFromChildren data:", 1, 0.5);
    processTexture(root, indexConfig, int32_t(TextureProcessMethod::FromChildren), skips.skipTpChildren, cache);
    endStage();
    // Released only after both texture passes, before the outer texture stage ends.
    releaseRender();
    endStage();
    return true;
}

}  // namespace PELK
