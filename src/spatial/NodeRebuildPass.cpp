#include "spatial/NodeRebuildPass.h"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <glog/logging.h>

#include "cach/CachManager.h"
#include "platform/util/Util.h"
#include "platform/util/WorkerThreads.h"
#include "spatial/NodeLog.h"

namespace PELK {

namespace {

// A reconstruction holds its sample octree, solution and iso-surface per point of the thinned
// cloud: 4700 bytes a point measured at depth 10 (48k points, bench_rebuild_pass), with room.
constexpr uint64_t kReconBytesPerPoint = 6000;
constexpr uint64_t kReconBaseBytes = 64ull << 20;
// What one node's steps add to the process at most, reconstruction included, as measured on the
// example block (about 400 MB a node at pixelSize 256), with room: nodes run side by side only
// while that many fit under the object cache's limit, past which the cache would drop its
// in-memory copies and the tile set would change.
constexpr uint64_t kNodeStepsBytes = 1000000000ull;
// Threads one node's steps get at least when several nodes run: the steps' own parallel loops
// use the rest of a core's worth poorly.
constexpr unsigned kThreadsPerNode = 2;

// Admits reconstructions while their estimated peaks fit in the bound; one always runs.
class ReconMemory {
public:
    explicit ReconMemory(uint64_t bound) : bound_(bound) {}

    std::shared_ptr<Mesh> run(uint64_t points, const std::function<std::shared_ptr<Mesh>()>& reconstruct) {
        const uint64_t bytes = reconPeakBytes(points);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            admitted_.wait(lock, [&] { return bound_ == 0 || inUse_ == 0 || inUse_ + bytes <= bound_; });
            inUse_ += bytes;
        }
        struct Release {
            ReconMemory& memory;
            uint64_t bytes;
            ~Release() {
                std::lock_guard<std::mutex> lock(memory.mutex_);
                memory.inUse_ -= bytes;
                memory.admitted_.notify_all();
            }
        } release{*this, bytes};
        return reconstruct();
    }

private:
    const uint64_t bound_;
    std::mutex mutex_;
    std::condition_variable admitted_;
    uint64_t inUse_ = 0;
};

struct Slot {
    size_t index = 0;
    RebuildJob job;
    NodeLogBuffer log;
    std::thread worker;
};

void runSteps(Slot& slot, const GeometryOptions& options, const RebuildSteps& steps, ReconMemory& memory) {
    NodeLogBuffer::Capture capture(slot.log);
    const ReconGate gate = [&memory](uint64_t points, const std::function<std::shared_ptr<Mesh>()>& reconstruct) {
        return memory.run(points, reconstruct);
    };
    try {
        runRebuildSteps(slot.job, options, steps, gate);
    } catch (const std::exception& e) {
        // The node keeps its pieces, as after any failed step.
        slot.job.result.reset();
        LOG(ERROR) << "rebuild failed, node:" << slot.job.nodeId << " " << e.what();
    }
}

}  // namespace

uint64_t reconPeakBytes(uint64_t points) { return kReconBaseBytes + points * kReconBytesPerPoint; }

RebuildConcurrency rebuildConcurrency(unsigned threads, uint64_t memoryBytes) {
    RebuildConcurrency c;
    threads = std::max(1u, threads);
    c.nodes = std::max(1u, threads / kThreadsPerNode);
    c.threadsPerNode = std::max(1u, threads / c.nodes);
    c.memoryBound = memoryBytes / 2;
    return c;
}

uint64_t boundUnderCacheLimit(uint64_t bound, uint64_t cacheLimitBytes, uint64_t processBytes) {
    if (cacheLimitBytes == 0) return bound;
    const uint64_t room = cacheLimitBytes > processBytes ? cacheLimitBytes - processBytes : 1;
    return std::max<uint64_t>(1, bound == 0 ? room : std::min(bound, room));
}

RebuildConcurrency rebuildConcurrency(const CachManager& cach) {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    const uint64_t memory = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
    const unsigned threads = workerThreadCount();
    RebuildConcurrency c = rebuildConcurrency(threads, memory);
    if (cach.enable && c.nodes > 1) {
        // Each node in flight holds its model, cloud and surfaces besides the reconstruction.
        const uint64_t processBytes = Util::GetMemorySize();
        const uint64_t limit = cach.maxMemorySize * 1000000ull;
        const uint64_t room = limit > processBytes ? limit - processBytes : 0;
        const unsigned fit = unsigned(std::min<uint64_t>(c.nodes, std::max<uint64_t>(1, room / kNodeStepsBytes)));
        if (fit < c.nodes) {
            c.nodes = fit;
            c.threadsPerNode = std::max(1u, threads / fit);
        }
        c.memoryBound = boundUnderCacheLimit(c.memoryBound, limit, processBytes);
    }
    return c;
}

void rebuildPass(const SpatialNodeList& nodes, size_t first, const GeometryOptions& options,
                 const RebuildSteps& steps, const RebuildConcurrency& concurrency,
                 const std::function<void(size_t)>& begin, const std::function<void(size_t)>& done) {
    const RebuildInput wanted = options.method == int32_t(GeometryProcessMethod::ReconFromCuted) ? RebuildInput::Pieces
                                                                                              : RebuildInput::NextLevel;
    const size_t most = std::max(1u, concurrency.nodes);
    ReconMemory memory(concurrency.memoryBound);
    NodeLogHold hold;
    std::deque<std::unique_ptr<Slot>> running;
    size_t next = first;
    while (next < nodes.size() || !running.empty()) {
        while (next < nodes.size() && running.size() < most &&
               (running.empty() || nodes[running.front()->index]->level == nodes[next]->level)) {
            auto slot = std::make_unique<Slot>();
            slot->index = next;
            {
                NodeLogBuffer::Capture capture(slot->log);
                if (begin) begin(next);
                prepareRebuild(*nodes[next], options, wanted, slot->job);
            }
            Slot* s = slot.get();
            bool started = false;
            if (most > 1) {
                try {
                    s->worker = std::thread([s, &options, &steps, &memory, &concurrency] {
                        omp_set_num_threads(int(std::max(1u, concurrency.threadsPerNode)));
                        runSteps(*s, options, steps, memory);
                    });
                    started = true;
                } catch (const std::system_error&) {
                }
            }
            if (!started) runSteps(*s, options, steps, memory);
            running.push_back(std::move(slot));
            ++next;
        }
        Slot& slot = *running.front();
        if (slot.worker.joinable()) slot.worker.join();
        {
            NodeLogBuffer::Capture capture(slot.log);
            finishRebuild(*nodes[slot.index], options, slot.job);
        }
        slot.log.flush();
        if (done) done(slot.index);
        running.pop_front();
    }
}

}  // namespace PELK
