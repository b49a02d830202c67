/*
 * Builds, per mesh of a model, a box hierarchy over runs of consecutive triangles in model
 * coordinates, and answers which runs can reach an oriented view box. The constructor walks the
 * node tree through addNode, which boxes each leaf's triangles and has build lay the nodes out in
 * preorder: the left child follows its parent, and the right child's index is stored. query
 * prepares the volume once, then collect descends with classify. Halves that are both wholly
 * inside merge back into their parent's run, so every run handed out is a whole node.
 */
#include "bake/SourceIndex.h"

#include <algorithm>
#include <cmath>

namespace PELK {

namespace {

bool finite(const osg::Vec3d& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

// The world box of the volume is its corners' box only when the axes are orthonormal.
bool orthonormal(const ViewVolume& v) {
    // Squared lengths and dot products are compared, so the tolerance bounds squares, not lengths.
    const double tolerance = 1e-5;
    return std::fabs(v.x.length2() - 1) < tolerance && std::fabs(v.y.length2() - 1) < tolerance &&
           std::fabs(v.n.length2() - 1) < tolerance && std::fabs(v.x * v.y) < tolerance &&
           std::fabs(v.x * v.n) < tolerance && std::fabs(v.y * v.n) < tolerance;
}

// The volume's frame and its box in world coordinates, prepared once per query.
struct PreparedVolume {
    const ViewVolume& volume;
    osg::Vec3d axes[3];
    osg::BoundingBoxd worldBox;  // invalid when the volume is unbounded
};

enum class Overlap { None, Partial, Inside };

// Only the world axes (through worldBox) and the volume's three axes are tested, so a box can come
// out Partial while missing the volume; it is then drawn, never dropped.
Overlap classify(const PreparedVolume& prepared, const SourceIndex::Node& node) {
    const osg::Vec3d centre = (node.min + node.max) * 0.5;
    const osg::Vec3d half = (node.max - node.min) * 0.5;
    if (prepared.worldBox.valid()) {
        const osg::BoundingBoxd& box = prepared.worldBox;
        if (node.max.x() < box.xMin() || node.min.x() > box.xMax() || node.max.y() < box.yMin() ||
            node.min.y() > box.yMax() || node.max.z() < box.zMin() || node.min.z() > box.zMax())
            return Overlap::None;
    }
    bool inside = true;
    const osg::Vec3d offset = centre - prepared.volume.origin;
    for (int axis = 0; axis < 3; ++axis) {
        const osg::Vec3d& a = prepared.axes[axis];
        // c is the centre's frame coordinate and e the node's half extent projected on the axis:
        // for axis (1,0,0), half (2,1,1) and c = 5, the node spans [3, 7]; against [0, 10] it is
        // inside, against [0, 6] partial.
        const double c = offset * a;
        const double e = std::fabs(a.x()) * half.x() + std::fabs(a.y()) * half.y() + std::fabs(a.z()) * half.z();
        const double lo = prepared.volume.min[axis];
        const double hi = prepared.volume.max[axis];
        if (c + e < lo || c - e > hi) return Overlap::None;
        if (c - e < lo || c + e > hi) inside = false;
    }
    return inside ? Overlap::Inside : Overlap::Partial;
}

// Appends the runs of the subtree; true when the subtree went out as one run of its own.
bool collect(const std::vector<SourceIndex::Node>& nodes, uint32_t index, const PreparedVolume& prepared,
             std::vector<TriangleRange>& out) {
    const SourceIndex::Node& node = nodes[index];
    const Overlap overlap = classify(prepared, node);
    if (overlap == Overlap::None) return false;
    // right is 0 only for leaves, since no child can sit at index 0, the root.
    if (overlap == Overlap::Inside || node.right == 0) {
        out.push_back({node.first, node.count});
        return true;
    }
    // Preorder layout puts the left child right after its parent.
    const bool left = collect(nodes, index + 1, prepared, out);
    const bool right = collect(nodes, node.right, prepared, out);
    // Each half pushed exactly one run, and the two are adjacent and contiguous, so the parent's
    // single run replaces both.
    if (left && right) {
        // Both halves whole: draw the node as one run.
        out.pop_back();
        out.back() = {node.first, node.count};
        return true;
    }
    return false;
}

}  // namespace

SourceIndex::SourceIndex(const Model& model, uint32_t leafTriangles)
    : leafTriangles_(leafTriangles > 0 ? leafTriangles : 1) {
    if (model.root) addNode(*model.root);
}

void SourceIndex::addNode(const ModelNode& node) {
    for (const auto& mesh : node.meshes) {
        if (!mesh) continue;
        Instance instance;
        instance.mesh = mesh.get();
        instance.matrix = node.matrix;
        const size_t vertexCount = mesh->vertices.size();
        const uint32_t triangleCount = static_cast<uint32_t>(mesh->triangles.size());
        // Vertices in model coordinates, then one box per leaf.
        std::vector<osg::Vec3d> world(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i) world[i] = node.matrix.preMult(osg::Vec3d(mesh->vertices[i]));
        // Ceiling division: 40 triangles at 16 per leaf give 3 leaves, the last holding 8.
        const uint32_t leafCount = (triangleCount + leafTriangles_ - 1) / leafTriangles_;
        std::vector<osg::BoundingBoxd> leafBoxes(leafCount);
        for (uint32_t t = 0; t < triangleCount; ++t) {
            const osg::Vec3ui& triangle = mesh->triangles[t];
            for (int corner = 0; corner < 3; ++corner) {
                // A bad index leaves its corner out of the box and marks the instance, rather than
                // reading past the vertices.
                if (triangle[corner] >= vertexCount) {
                    instance.indicesValid = false;
                    continue;
                }
                leafBoxes[t / leafTriangles_].expandBy(world[triangle[corner]]);
            }
        }
        if (leafCount > 0) {
            // A binary tree over n leaves has 2n - 1 nodes, so the vector does not reallocate.
            instance.nodes.reserve(2 * static_cast<size_t>(leafCount));
            build(instance, leafBoxes, 0, leafCount, triangleCount);
        }
        instances_.push_back(std::move(instance));
    }
    for (const auto& child : node.children)
        if (child) addNode(*child);
}

void SourceIndex::build(Instance& instance, const std::vector<osg::BoundingBoxd>& leafBoxes, uint32_t firstLeaf,
                        uint32_t lastLeaf, uint32_t triangleCount) {
    const uint32_t index = static_cast<uint32_t>(instance.nodes.size());
    instance.nodes.emplace_back();
    const uint32_t first = firstLeaf * leafTriangles_;
    // The product is taken in 64 bits before clamping to the mesh's triangle count.
    const uint32_t end = std::min<uint64_t>(static_cast<uint64_t>(lastLeaf) * leafTriangles_, triangleCount);
    if (lastLeaf - firstLeaf > 1) {
        // Leaves 0..3 split as [0, 1) and [1, 3).
        const uint32_t middle = firstLeaf + (lastLeaf - firstLeaf) / 2;
        build(instance, leafBoxes, firstLeaf, middle, triangleCount);
        const uint32_t right = static_cast<uint32_t>(instance.nodes.size());
        build(instance, leafBoxes, middle, lastLeaf, triangleCount);
        instance.nodes[index].right = right;
    }
    osg::BoundingBoxd box;
    for (uint32_t leaf = firstLeaf; leaf < lastLeaf; ++leaf) box.expandBy(leafBoxes[leaf]);
    // The reference is taken only after the recursion, whose emplace_back calls may have moved the
    // vector.
    Node& node = instance.nodes[index];
    node.first = first;
    node.count = end - first;
    if (box.valid()) {
        node.min = box._min;
        node.max = box._max;
    } else {
        // Only triangles without a single valid corner: they reach no view.
        node.min = osg::Vec3d(1, 1, 1) * HUGE_VAL;
        // min above max, an empty box.
        node.max = -node.min;
    }
}

void SourceIndex::query(const Instance& instance, const ViewVolume& volume, std::vector<TriangleRange>& out) const {
    if (instance.nodes.empty()) return;
    PreparedVolume prepared{volume, {volume.x, volume.y, volume.n}, osg::BoundingBoxd()};
    // Bounds may be infinite; the sum turns NaN on any NaN bound, and also when infinities of both
    // signs meet.
    if (!finite(volume.origin) || !finite(volume.x) || !finite(volume.y) || !finite(volume.n) ||
        std::isnan(volume.min.x() + volume.min.y() + volume.min.z() + volume.max.x() + volume.max.y() +
                   volume.max.z())) {
        // A volume that cannot be tested culls nothing.
        out.push_back({instance.nodes[0].first, instance.nodes[0].count});
        return;
    }
    // Only then do the eight corners bound the volume; otherwise worldBox stays invalid and
    // classify relies on the axis test alone.
    if (finite(volume.min) && finite(volume.max) && orthonormal(volume)) {
        for (int corner = 0; corner < 8; ++corner) {
            // Bits 0, 1 and 2 of corner pick max or min on x, y and n.
            const osg::Vec3d f((corner & 1) ? volume.max.x() : volume.min.x(),
                               (corner & 2) ? volume.max.y() : volume.min.y(),
                               (corner & 4) ? volume.max.z() : volume.min.z());
            prepared.worldBox.expandBy(volume.origin + volume.x * f.x() + volume.y * f.y() + volume.n * f.z());
        }
    }
    collect(instance.nodes, 0, prepared, out);
}

}  // namespace PELK
