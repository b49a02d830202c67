#pragma once
// The adaptive octree of one reconstruction over the unit cube: samples sit in its leaves of
// maximum depth, the fields and the linear system live on its nodes.
//
// Local coordinates: the unit cube is the node of global depth `depthOffset`; a node's local depth
// is its global depth minus `depthOffset`, and its local offset on an axis is its global offset
// minus localInset(local depth). A node of local depth d and local offset o covers
// [o / 2^d, (o + 1) / 2^d) of the unit cube on that axis.
#include <functional>
#include <memory>
#include <vector>

#include "recon/DensityEstimate.h"
#include "recon/NodeCounter.h"
#include "recon/OctNode.h"
#include "recon/Point3D.h"
#include "recon/PointSample.h"
#include "recon/ProjectiveData.h"
#include "recon/ReconErrors.h"
#include "recon/SortedNodes.h"
#include "recon/SparseNodeData.h"

namespace PELK {

class NeighborCache;

using NormalField = SparseNodeData<Point3D<float>>;
using ColorField = SparseNodeData<ProjectiveData<Point3D<float>, float>>;

// Whether p lies in [0, 1]^3 (false for not-a-number).
inline bool insideUnitCube(const Point3D<float>& p) {
    for (int a = 0; a < 3; ++a)
        if (!(p[a] >= 0.0f && p[a] <= 1.0f)) return false;
    return true;
}

class Octree {
public:
    // The completed tree puts the unit cube at global depth 2, and codes end at global depth
    // OctNode::kMaxDepth.
    static constexpr int kFinalDepthOffset = 2;
    static constexpr int kMaxLocalDepth = OctNode::kMaxDepth - kFinalDepthOffset;

    // Node 0 of the root brood; its siblings stay leaves and are never visited.
    OctNode* root = nullptr;
    // The brood whose node 0 is the unit cube.
    OctNode* spaceRoot = nullptr;
    SortedNodes sortedNodes;
    // Local depth to which the tree is refined everywhere inside the support.
    int fullDepth = 0;
    // Deepest local depth of the completed tree.
    int maxDepth = 0;
    // Global depth of the unit cube: 1 while sampling, 2 once completed.
    int depthOffset = 1;
    // Running maxima of the process's resident memory in MB.
    double memoryPeak = 0;
    double memoryPeakTotal = 0;
    int threads = 1;
    // Numbers this tree's nodes; nodes are made only on the thread that owns the tree.
    NodeCounter nodeCounter;

    Octree() { nodeCounter.errors = errors_.get(); }
    ~Octree() { destroy(); }
    Octree(const Octree&) = delete;
    Octree& operator=(const Octree&) = delete;

    // The start: a root brood whose node 0 has children, the first of them the unit cube.
    // False after an "[ERROR] " line when memory runs out.
    bool init(int threads);
    // Frees every brood and the sorted nodes.
    void destroy();

    // Local depth and offset arithmetic.
    int localDepth(const OctNode* node) const { return node->depth() - depthOffset; }
    int localInset(int d) const { return localInset(d, depthOffset); }
    // 2^(d + depthOffset - 1) once the unit cube has a level above it; the root (global depth 0)
    // has none.
    static int localInset(int d, int depthOffset) {
        return depthOffset > 1 && d + depthOffset >= 1 ? 1 << (d + depthOffset - 1) : 0;
    }
    // Inline: every stage calls it for every neighbour it visits.
    void localDepthAndOffset(const OctNode* node, int& d, int offset[3]) const {
        node->depthAndOffset(d, offset);
        d -= depthOffset;
        const int inset = localInset(d);
        for (int a = 0; a < 3; ++a) offset[a] -= inset;
    }
    // Start corner and width of the node's cell in unit-cube coordinates.
    void startAndWidth(const OctNode* node, Point3D<float>& start, float& width) const;
    void centerAndWidth(const OctNode* node, Point3D<float>& center, float& width) const;
    static float width(int localDepth);

    // A node is active when it has a parent whose children are not hidden.
    static bool isActive(const OctNode* node) {
        return node && node->parent && !(node->parent->nodeData.flags & TreeNodeData::HiddenChildrenFlag);
    }
    bool isInCube(const OctNode* node) const;
    bool isSystemNode(const OctNode* node) const { return isActive(node) && isInCube(node); }
    // Nodes made after sorting (colour splatting) have no entry in the sorted list, the slice
    // tables or any NodeVector: stages that run after it see only sorted nodes.
    bool isSortedNode(const OctNode* node) const {
        return node && node->nodeData.nodeIndex >= 0 && size_t(node->nodeData.nodeIndex) < sortedNodes.treeNodes.size();
    }
    bool isSortedSystemNode(const OctNode* node) const { return isSortedNode(node) && isSystemNode(node); }
    // Far enough from the cube's faces for the interior stencils.
    bool isInteriorNode(const OctNode* node) const;
    bool isOutsideSupport(const OctNode* node) const;
    // The node or a descendant has a normal-field entry that is not exactly zero.
    bool hasNormal(const NormalField& normalField, const OctNode* node) const;

    // Reads each point, and its colour when `color` is not null; false at the end.
    using PointReader = std::function<bool(OrientedPoint3D<float>& point, Point3D<float>* color)>;

    // Collects the stream's points into samples at the leaves of local depth `maxDepth` (with one
    // colour sum per sample when `sampleColors` is given) and resets the stream. The stream has
    // nextPoint(point), nextPoint(point, color) and reset(). Returns the number of points added,
    // or -1 after an "[ERROR] " line when the depth is beyond kMaxLocalDepth or memory runs out.
    template <class Stream>
    int initFromStream(Stream& stream, int maxDepth, bool useConfidence, std::vector<PointSample>& samples,
                       std::vector<ProjectiveData<Point3D<float>, float>>* sampleColors) {
        PointReader next = [&stream](OrientedPoint3D<float>& point, Point3D<float>* color) {
            return color ? stream.nextPoint(point, *color) : stream.nextPoint(point);
        };
        const int added = initFromPoints(next, maxDepth, useConfidence, samples, sampleColors);
        stream.reset();
        return added;
    }
    int initFromPoints(const PointReader& next, int maxDepth, bool useConfidence, std::vector<PointSample>& samples,
                       std::vector<ProjectiveData<Point3D<float>, float>>* sampleColors);

    // Numbers every node from 0 in pre-order from the root and clears its flags.
    void renumberNodes();
    // Recomputes every node's code from its position in the tree.
    void renumberCodes();

    // Completes the tree: one level above the unit cube, refinement to `fullDepth`, active nodes,
    // closure, sorting and flags; map[new number] is the sorted node's old number. False after an
    // "[ERROR] " line when memory runs out.
    bool finalizeTree(int fullDepth, const NormalField& normalField, std::vector<int>& map);

    // The sample density down to `splatDepth`; null after an "[ERROR] " line when memory runs out.
    std::unique_ptr<DensityEstimate> estimateDensity(const std::vector<PointSample>& samples, int splatDepth,
                                                     float samplesPerCell);
    // The samples' normals splatted at depths chosen from the density; `averageSampleWeight` gets
    // the mean weight of the splatted samples. Null after an "[ERROR] " line when memory runs out.
    std::unique_ptr<NormalField> setNormalField(const std::vector<PointSample>& samples,
                                                const DensityEstimate& density, float& averageSampleWeight);
    // The samples' colours splatted at their leaves and every ancestor down to the unit cube.
    // Null after an "[ERROR] " line when memory runs out.
    std::unique_ptr<ColorField> setColorField(const std::vector<PointSample>& samples,
                                              const std::vector<ProjectiveData<Point3D<float>, float>>& sampleColors);
    // Density around the node at p. `treeUnchanged`: no node was made since the cache's windows
    // were built, so a cached window is reused even where it has holes.
    float densityAt(const DensityEstimate& density, OctNode* node, const Point3D<float>& p, NeighborCache& cache,
                    bool treeUnchanged = false) const;
    // The fractional depth to splat a sample at p at, and its weight 4^-depth; a density too low
    // for a finite depth gives depth 0.
    void splatDepthAndWeight(const DensityEstimate& density, OctNode* node, const Point3D<float>& p,
                             NeighborCache& cache, float& depth, float& weight, bool treeUnchanged = false) const;

    void updateMemoryUse();

    // Where the tree's stages report error and warning lines: the tree's own sink until the
    // reconstruction gives it one to share with its other objects.
    ReconErrors& errors() const { return *errors_; }
    void reportTo(std::shared_ptr<ReconErrors> sink) {
        errors_ = std::move(sink);
        nodeCounter.errors = errors_.get();
    }

private:
    std::shared_ptr<ReconErrors> errors_ = std::make_shared<ReconErrors>();
};

}  // namespace PELK
