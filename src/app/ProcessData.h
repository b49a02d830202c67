#pragma once
#include <cstdint>
#include <memory>

#include "app/IndexConfig.h"

namespace PELK {

class CachManager;
class SpatialIndexNode;

// The passes over one tree: three geometry passes (keep the pieces, rebuild from them, rebuild from
// the next level), then, with the GL renderer open, two texture passes (bake from the pieces, bake
// from the next level). False for a null root or when the renderer cannot be set up, in which case
// no texture pass runs. The nodes are stored in the run's `cache`.
bool processData(const std::shared_ptr<SpatialIndexNode>& root, const IndexConfig& indexConfig,
                 const ProcessSkips& skips, CachManager& cache);

// One geometry pass: collects the nodes of `method` (GeometryProcessMethod), deepest level first,
// and runs the method on each node from the skip-th on, storing the node in `cache` after it. The rebuild
// passes run several nodes of a level at once (rebuildPass, rebuildConcurrency(cache)), storing them and
// writing their lines in node order. A negative skip leaves the pass out. Always true.
bool processGeometry(const std::shared_ptr<SpatialIndexNode>& root, const IndexConfig& indexConfig, int32_t method,
                     int32_t skip, CachManager& cache);
// One texture pass, likewise for a TextureProcessMethod.
bool processTexture(const std::shared_ptr<SpatialIndexNode>& root, const IndexConfig& indexConfig, int32_t method,
                    int32_t skip, CachManager& cache);

// For a reload: whether every node a geometry pass's skip leaves out has a result in the stored
// tree, as only then does it get a tile. False after an ERROR line for each pass whose skip leaves
// out a node without one (a run that stopped before it): `tree` ("alpha", "opaque") names the key.
bool skippedNodesHaveResults(const std::shared_ptr<SpatialIndexNode>& root, const IndexConfig& indexConfig,
                             const ProcessSkips& skips, const char* tree);

// Names of the method codes for log lines and stage names ("gpUnProcess" ... / "tpUnProcess" ...).
const char* geometryProcessMethodName(int32_t method);
const char* textureProcessMethodName(int32_t method);

}  // namespace PELK
