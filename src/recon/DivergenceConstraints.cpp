#include <algorithm>

#include "recon/BSplineStencil.h"
#include "recon/GridTransfer.h"
#include "recon/NeighborCache.h"
#include "recon/NodeRanges.h"
#include "recon/ParallelFor.h"
#include "recon/SystemConstraints.h"
#include "recon/SystemNodeChunks.h"

namespace PELK {

namespace {

// Calls f(P, s) for every system node P of the parent's 5x5x5 neighbourhood whose function
// overlaps the node's (per axis the positions [0, 4) for child bit 0, [1, 5) for bit 1), with s
// the child divergence entry of the pair: the child stencil of the node's position when the
// parent is interior, else computed.
template <class F>
void forEachParentEntry(const Octree& tree, const DivergenceFunctor& functor, const ChildIntegrator& childIntegrator,
                        ChildDivergenceForm form, const BSplineStencil<Point3D<double>> (&stencils)[8],
                        const OctNode* node, const int off[3], const Neighbors5& pn, F&& f)
{
    const int c = node->childIndex();
    const int first[3] = {c & 1, c >> 1 & 1, c >> 2 & 1};
    const BSplineStencil<Point3D<double>>& stencil = stencils[first[0] * 4 + first[1] * 2 + first[2]];
    const bool parentInterior = tree.isInteriorNode(node->parent);
    for (int x = first[0]; x < first[0] + 4; ++x)
        for (int y = first[1]; y < first[1] + 4; ++y)
            for (int z = first[2]; z < first[2] + 4; ++z) {
                const OctNode* P = pn.neighbors[x][y][z];
                if (!P || !(P->nodeData.flags & TreeNodeData::InSystemFlag)) continue;
                if (parentInterior) {
                    f(P, stencil.values[x][y][z]);
                } else {
                    int pd, po[3];
                    tree.localDepthAndOffset(P, pd, po);
                    f(P, childDivergenceEntry(functor, childIntegrator, po, off, form));
                }
            }
}

inline bool hasNonZeroComponent(const Point3D<float>& n) { return n[0] != 0 || n[1] != 0 || n[2] != 0; }

// A node's terms towards the functions of its parent's depth: at most a 4x4x4 window.
struct ParentTerms {
    int count = 0;
    int index[64];
    float value[64];
};
constexpr int kParentTermChunk = 2048;

// Same-depth divergence terms of depth d, and the terms of its normals against the parents'
// functions, accumulated into the coarser constraints.
void addDepthDivergence(Octree& tree, const DivergenceFunctor& functor, const NormalField& normals,
                        NodeVector& constraints, NodeVector& coarser, int d)
{
    if (depthNodes(tree, d).size() == 0) return;
    SameDepthIntegrator integrator;
    integrator.set(d);
    BSplineStencil<Point3D<double>> stencil;
    const int centre = (1 << d) / 2;
    const int centreOffsets[3] = {centre, centre, centre};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 5; ++k) {
                const int field[3] = {centre + i - 2, centre + j - 2, centre + k - 2};
                stencil.values[i][j][k] = divergenceEntry(functor, integrator, field, centreOffsets);
            }
    float floatStencil[5][5][5][3];
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            for (int k = 0; k < 5; ++k)
                for (int a = 0; a < 3; ++a) floatStencil[i][j][k][a] = float(stencil.values[i][j][k][a]);
    ChildIntegrator childIntegrator;
    BSplineStencil<Point3D<double>> childStencils[8];
    if (d > 0) {
        childIntegrator.set(d - 1);
        setChildDivergenceStencils(functor, childIntegrator, ChildDivergenceForm::FineField, childStencils);
    }

    // The terms towards the parents are gathered per node, a chunk of nodes at a time, and added in
    // node order, chunk after chunk: the coarser constraints get the one-thread sums on any number
    // of threads.
    const NodeRange all = depthNodes(tree, d);
    const int threads = std::max(1, tree.threads);
    std::vector<NeighborCache> caches = threadCaches(tree, tree.depthOffset + d);
    std::vector<std::vector<ParentTerms>> terms(size_t(d > 0 ? threads : 0));
    for (std::vector<ParentTerms>& t : terms) t.resize(size_t(std::min(kParentTermChunk, all.size())));
    const int chunks = (all.size() + kParentTermChunk - 1) / kParentTermChunk;
    auto compute = [&](int k, int thread) {
        const NodeRange chunk{all.begin + k * kParentTermChunk, std::min(all.begin + (k + 1) * kParentTermChunk, all.end)};
        NeighborCache& cache = caches[size_t(thread)];
        const OctNode* parent = nullptr;
        const Neighbors5* pn = nullptr;
        for (int i = chunk.begin; i < chunk.end; ++i) {
            OctNode* node = tree.sortedNodes.treeNodes[i];
            if (!(node->nodeData.flags & TreeNodeData::InSystemFlag)) continue;
            int nd, off[3];
            tree.localDepthAndOffset(node, nd, off);
            // Same depth: the divergence of every neighbour's normal against the node's function.
            const bool interior = tree.isInteriorNode(node);
            const Neighbors5& n = cache.getFixedNeighbors5(node);
            // Summed in a register (the constraint's store would wait on every term), in the same order.
            float b = constraints[i];
            for (int x = 0; x < 5; ++x)
                for (int y = 0; y < 5; ++y)
                    for (int z = 0; z < 5; ++z) {
                        const OctNode* M = n.neighbors[x][y][z];
                        if (!Octree::isActive(M) || !(M->nodeData.flags & TreeNodeData::InCubeFlag)) continue;
                        const Point3D<float>* normal = normals.at(M);
                        if (!normal) continue;
                        const float* s;
                        float computed[3];
                        if (interior) {
                            s = floatStencil[x][y][z];
                        } else {
                            int md, mo[3];
                            tree.localDepthAndOffset(M, md, mo);
                            const Point3D<double> e = divergenceEntry(functor, integrator, mo, off);
                            for (int a = 0; a < 3; ++a) computed[a] = float(e[a]);
                            s = computed;
                        }
                        b += s[1] * (*normal)[1] + s[0] * (*normal)[0] + s[2] * (*normal)[2];
                    }
            constraints[i] = b;

            // Towards the parent: the node's normal against the functions of the parent's depth.
            if (d < 1) continue;
            const Point3D<float>* normal = normals.at(node);
            if (!normal || !hasNonZeroComponent(*normal)) continue;
            ParentTerms& t = terms[size_t(thread)][size_t(i - chunk.begin)];
            // Siblings share the parent's neighbourhood, which stays in the cache's slot of its depth.
            if (node->parent != parent) {
                parent = node->parent;
                pn = &cache.getFixedNeighbors5(node->parent);
            }
            forEachParentEntry(tree, functor, childIntegrator, ChildDivergenceForm::FineField, childStencils, node,
                               off, *pn, [&](const OctNode* P, const Point3D<double>& s) {
                                   const double dot = s[0] * (*normal)[0] + s[1] * (*normal)[1] + s[2] * (*normal)[2];
                                   t.index[t.count] = P->nodeData.nodeIndex;
                                   t.value[t.count++] = float(dot);
                               });
        }
    };
    auto commit = [&](int k, int thread) {
        if (d < 1) return;
        const int first = all.begin + k * kParentTermChunk, last = std::min(first + kParentTermChunk, all.end);
        for (int i = first; i < last; ++i) {
            ParentTerms& t = terms[size_t(thread)][size_t(i - first)];
            for (int e = 0; e < t.count; ++e) coarser[size_t(t.index[e])] += t.value[e];
            t.count = 0;
        }
    };
    parallelOrderedChunks(threads, chunks, compute, commit);
}

// Divergence of the coarser normals (prolonged to the parent depth) against the functions of
// depth d.
void addCoarserNormalDivergence(Octree& tree, const DivergenceFunctor& functor,
                                const std::vector<Point3D<float>>& coarseNormals,
                                NodeVector& constraints, int d)
{
    ChildIntegrator childIntegrator;
    childIntegrator.set(d - 1);
    BSplineStencil<Point3D<double>> childStencils[8];
    setChildDivergenceStencils(functor, childIntegrator, ChildDivergenceForm::CoarseField, childStencils);

    forEachSystemNodeInChunks(tree, depthNodes(tree, d), tree.depthOffset + d - 1, [&](int i, OctNode* node, NeighborCache& cache) {
        int nd, off[3];
        tree.localDepthAndOffset(node, nd, off);
        double sum = 0;
        forEachParentEntry(tree, functor, childIntegrator, ChildDivergenceForm::CoarseField, childStencils, node, off,
                           cache.getFixedNeighbors5(node->parent), [&](const OctNode* P, const Point3D<double>& s) {
                               const Point3D<float>& m = coarseNormals[P->nodeData.nodeIndex];
                               sum += s[0] * m[0] + s[1] * m[1] + s[2] * m[2];
                           });
        constraints[i] += float(sum);
    });
}

}  // namespace

void addDivergenceConstraints(Octree& tree, const DivergenceFunctor& functor,
                              const NormalField& normalField, NodeVector& constraints, int depth)
{
    // The finest depths without nodes (the tree's deepest level is hidden) add nothing: their
    // restricted terms are zeros and their prolonged normals reach no node.
    int D = std::min(tree.maxDepth, depth);
    while (D > 0 && depthNodes(tree, D).size() == 0) --D;
    const int threads = std::max(1, tree.threads);

    // Nodes of local depth < D: the finer normals' terms, restricted depth by depth.
    const int coarserEnd = depthNodes(tree, D).begin;
    NodeVector coarser(size_t(coarserEnd), 0.0f);
    tree.updateMemoryUse();
    for (int d = D; d >= 0; --d) {
        addDepthDivergence(tree, functor, normalField, constraints, coarser, d);
        tree.updateMemoryUse();
    }
    for (int n = D - 1; n >= 1; --n) downSampleConstraints(tree, n, coarser);
    parallelFor(threads, 0, coarserEnd, [&](int i, int) { constraints[i] += coarser[i]; });
    NodeVector().swap(coarser);

    // Every coarser normal prolonged down to each depth below D.
    std::vector<Point3D<float>> coarseNormals(static_cast<size_t>(coarserEnd));
    for (int d = D - 1; d >= 0; --d) {
        const NodeRange range = depthNodes(tree, d);
        parallelFor(threads, range.begin, range.end, [&](int i, int) {
            const OctNode* node = tree.sortedNodes.treeNodes[i];
            if (!tree.isSystemNode(node)) return;
            if (const Point3D<float>* normal = normalField.at(node)) coarseNormals[i] += *normal;
        });
    }
    for (int i = 1; i <= D - 1; ++i) upSampleVectorCoefficients(tree, i, coarseNormals);
    for (int d = 1; d <= D; ++d) addCoarserNormalDivergence(tree, functor, coarseNormals, constraints, d);
    tree.updateMemoryUse();
}

}  // namespace PELK
