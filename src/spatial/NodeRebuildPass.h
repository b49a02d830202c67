#pragma once
// A rebuild pass with several nodes' steps at once. The object cache is used from the calling
// thread only: a node's inputs are loaded there before its steps start, and its result is stored
// there after they end, in node order.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "spatial/NodeMethods.h"
#include "spatial/NodeRebuild.h"

namespace PELK {

class CachManager;

struct RebuildConcurrency {
    unsigned nodes = 1;           // nodes whose steps run at once
    unsigned threadsPerNode = 1;  // OpenMP threads of each node's steps (with nodes > 1)
    uint64_t memoryBound = 0;     // bytes of estimated reconstruction peaks at once; 0: no bound
};

// Estimated peak memory of a reconstruction of a thinned cloud of `points` points.
uint64_t reconPeakBytes(uint64_t points);

// Half of `threads` nodes at once (one while threads < 4), sharing the threads; reconstructions
// at once bounded to half of `memoryBytes`.
RebuildConcurrency rebuildConcurrency(unsigned threads, uint64_t memoryBytes);
// `bound` lowered so that the process, now `processBytes`, stays under the object cache's limit
// `cacheLimitBytes` (0: no limit) with the reconstructions at once: past that limit the cache drops
// its in-memory copies and reloads textures from their JPEG records, so running nodes side by side
// would change the tile set. At least 1 (one reconstruction always runs).
uint64_t boundUnderCacheLimit(uint64_t bound, uint64_t cacheLimitBytes, uint64_t processBytes);
// The above for workerThreadCount() and the machine's physical memory; with the object cache `cache`
// on, no more nodes at once than fit under its limit (one node then gets every thread).
RebuildConcurrency rebuildConcurrency(const CachManager& cache);

// Rebuilds nodes[first..] as reconFromCuted (options.method ReconFromCuted) or else reconFromChildren
// would, the same results on any concurrency. Nodes of different levels never run at once, so a
// node rebuilt from the next level finds every deeper node of the list stored. On the calling
// thread, in node order: begin(i) before node i's inputs are loaded, done(i) after its result is
// stored; the node's log-file lines from begin(i) on are written just before done(i).
void rebuildPass(const SpatialNodeList& nodes, size_t first, const GeometryOptions& options,
                 const RebuildSteps& steps, const RebuildConcurrency& concurrency,
                 const std::function<void(size_t)>& begin, const std::function<void(size_t)>& done);

}  // namespace PELK
