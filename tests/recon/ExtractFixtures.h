/*
 * Builds solution coefficients from an analytic field, extracts the iso-surface into a cored mesh
 * in a temporary directory, reads it back and then measures it. fitCoefficients works from coarse
 * to fine, so each depth sees the coefficients of the shallower ones. Its output feeds
 * extractMesh, and topology and signedVolume inspect the ExtractedMesh that extractMesh returns.
 */
#pragma once
// Trees with analytic solution coefficients for the extraction tests, and the extracted mesh read
// back with its topology checks.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "ReportedLines.h"
#include "SolveFixtures.h"
#include "support/TestSupport.h"
#include "recon/CoredFileMeshData.h"
#include "recon/IsoSurfaceExtraction.h"
#include "recon/NodeRanges.h"
#include "recon/ParallelFor.h"
#include "recon/ReadCoredMesh.h"
#include "recon/SolutionEvaluator.h"

namespace vantrel_test {

using Field = std::function<float(const Point3D<float>&)>;
using Vertex = PELK::PlyColorAndValueVertex<float>;

// Solution coefficients whose function follows the field: depth by depth, every system node takes
// the field at its centre minus what the coarser depths already give there.
inline PELK::NodeVector fitCoefficients(PELK::Octree& tree, const Field& field) {
    // All zero, so at depth 0 the evaluator sees no coarser contribution, and nodes that are not
    // system nodes end with coefficient 0.
    PELK::NodeVector solution(tree.sortedNodes.size(), 0.0f);
    for (int d = 0; d <= tree.maxDepth; ++d) {
        // Rebuilt at every depth over solution, which by then holds the coefficients of all
        // shallower depths.
        PELK::SolutionEvaluator evaluator(tree, solution);
        const PELK::NodeRange range = PELK::depthNodes(tree, d);
        // This depth's results wait in next and are copied in only after the loop, so every
        // evaluation within the depth reads the same coarser coefficients whatever the thread
        // order.
        std::vector<float> next(size_t(range.size()), 0.0f);
        PELK::parallelFor(evaluator.threads(), range.begin, range.end, [&](int i, int thread) {
            OctNode* node = tree.sortedNodes.treeNodes[i];
            if (!tree.isSystemNode(node)) return;
            Point3D<float> center;
            float width;
            tree.centerAndWidth(node, center, width);
            next[i - range.begin] = field(center) - evaluator.value(center, thread, nullptr);
        });
        std::copy(next.begin(), next.end(), solution.begin() + range.begin);
    }
    return solution;
}

// 0.5 on the sphere, above inside, smooth everywhere.
inline Field sphereField(Point3D<float> center, float radius) {
    return [=](const Point3D<float>& p) {
        float r2 = 0;
        for (int a = 0; a < 3; ++a) r2 += (p[a] - center[a]) * (p[a] - center[a]);
        // Example with radius 0.25: at the centre r2 = 0 gives 0.5 + 0.0625 / 0.5 = 0.625; at
        // distance 0.25 it gives 0.5; farther out it drops below 0.5.
        return 0.5f + (radius * radius - r2) / (2 * radius);
    };
}

struct ExtractedMesh {
    bool ok = false;
    std::string errors;  // the lines the extraction reported
    std::vector<Vertex> vertices;
    std::vector<std::vector<int>> polygons;
};

inline ExtractedMesh extractMesh(PELK::Octree& tree, const PELK::NodeVector& solution, float isoValue,
                                 const PELK::DensityEstimate* density = nullptr,
                                 const PELK::ColorField* colors = nullptr) {
    ExtractedMesh result;
    // The mesh is declared after dir, so it is destroyed before the directory that holds its
    // files.
    TempDir dir("extract");
    auto mesh = PELK::CoredFileMeshData<Vertex>::open(dir.str(), tree.errors(), 1 << 16);
    if (mesh) {
        result.ok = PELK::extractIsoSurface(tree, density, colors, solution, isoValue, *mesh);
        if (result.ok) result.ok = PELK::readCoredMesh(*mesh, result.vertices, result.polygons);
    }
    result.errors = takeReported(tree.errors());
    return result;
}

// validCorners turns false on a polygon with fewer than 3 corners, or on an edge with an
// out-of-range end or both ends equal; components counts linked groups among used vertices.
struct MeshTopology {
    bool closed = true;    // every directed edge once, its reverse once
    int euler = 0;         // V - E + F
    int components = 0;
    bool validCorners = true;
};

inline MeshTopology topology(const ExtractedMesh& m) {
    MeshTopology t;
    const int n = int(m.vertices.size());
    std::map<std::pair<int, int>, int> directed;
    std::vector<int> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    std::function<int(int)> root = [&](int v) { return parent[v] == v ? v : parent[v] = root(parent[v]); };
    std::vector<bool> used(n, false);
    for (const std::vector<int>& p : m.polygons) {
        if (p.size() < 3) t.validCorners = false;
        for (size_t k = 0; k < p.size(); ++k) {
            const int a = p[k], b = p[(k + 1) % p.size()];
            // Such corners are left out of the edge map, the used set and the union.
            if (a < 0 || a >= n || b < 0 || b >= n || a == b) {
                t.validCorners = false;
                continue;
            }
            directed[{a, b}]++;
            used[a] = true;
            parent[root(a)] = root(b);
        }
    }
    int edges = 0;
    for (const auto& [edge, count] : directed) {
        const auto reverse = directed.find({edge.second, edge.first});
        if (count != 1 || reverse == directed.end() || reverse->second != 1) t.closed = false;
        // On a closed mesh each edge appears in both directions, so counting only a < b counts it
        // once; a consistently oriented tetrahedron gives 4 - 6 + 4 = 2.
        if (edge.first < edge.second) ++edges;
    }
    int vertices = 0;
    for (int v = 0; v < n; ++v)
        if (used[v]) {
            ++vertices;
            if (root(v) == v) ++t.components;
        }
    t.euler = vertices - edges + int(m.polygons.size());
    return t;
}

// Signed volume enclosed by the polygons (fans from their first corner).
inline double signedVolume(const ExtractedMesh& m) {
    // Each fan triangle adds det(a, b, c) / 6, its tetrahedron with the origin; a four-corner
    // polygon gives triangles (0,1,2) and (0,2,3). Corner indices are not checked.
    double volume = 0;
    for (const std::vector<int>& p : m.polygons)
        for (size_t k = 1; k + 1 < p.size(); ++k) {
            const Point3D<float>& a = m.vertices[p[0]].point;
            const Point3D<float>& b = m.vertices[p[k]].point;
            const Point3D<float>& c = m.vertices[p[k + 1]].point;
            volume += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
                       double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
                       double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) / 6.0;
        }
    return volume;
}

// The deepest leaf cell of the tree holding p (a point on a face goes to the upper cell).
inline OctNode* leafCellAt(const PELK::Octree& tree, const Point3D<float>& p) {
    OctNode* node = tree.spaceRoot;
    // A node whose children are hidden is treated as a leaf.
    while (node->children && !(node->nodeData.flags & PELK::TreeNodeData::HiddenChildrenFlag)) {
        Point3D<float> center;
        float width;
        tree.centerAndWidth(node, center, width);
        int child = 0;
        for (int a = 0; a < 3; ++a)
            if (p[a] >= center[a]) child |= 1 << a;
        node = node->children + child;
    }
    return node;
}

}  // namespace vantrel_test
