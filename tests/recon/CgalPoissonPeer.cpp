/*
 * Wraps CGAL for the tests. cgalPoissonSurface turns oriented points into CGAL point/normal pairs,
 * reconstructs with Poisson Delaunay at the average spacing of 6 neighbours, and copies the result
 * into a PlainMesh as triangles. MeshDistance builds an AABB tree over a mesh's triangles once in
 * its constructor, and measure then answers distance queries from it. Keeping the tree behind a
 * pointer confines the CGAL types to this file.
 */
#include "CgalPoissonPeer.h"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/compute_average_spacing.h>
#include <CGAL/poisson_surface_reconstruction.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantrel_test {

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = Kernel::Point_3;
using Vector = Kernel::Vector_3;
using PointWithNormal = std::pair<Point, Vector>;
using SurfaceMesh = CGAL::Surface_mesh<Point>;
using Triangle = Kernel::Triangle_3;
using Primitive = CGAL::AABB_triangle_primitive<Kernel, std::vector<Triangle>::const_iterator>;
using AabbTree = CGAL::AABB_tree<CGAL::AABB_traits<Kernel, Primitive>>;

}  // namespace

bool cgalPoissonSurface(const std::vector<OrientedPoint>& points, PlainMesh& surface) {
    std::vector<PointWithNormal> input;
    input.reserve(points.size());
    for (const OrientedPoint& p : points) input.emplace_back(Point(p[0], p[1], p[2]), Vector(p[3], p[4], p[5]));
    const auto pointMap = CGAL::First_of_pair_property_map<PointWithNormal>();
    const auto normalMap = CGAL::Second_of_pair_property_map<PointWithNormal>();
    const double spacing =
        CGAL::compute_average_spacing<CGAL::Sequential_tag>(input, 6, CGAL::parameters::point_map(pointMap));
    SurfaceMesh mesh;
    if (!CGAL::poisson_surface_reconstruction_delaunay(input.begin(), input.end(), pointMap, normalMap, mesh, spacing))
        return false;
    // The output is cleared only after the reconstruction succeeds; on failure, surface keeps its
    // previous contents.
    surface = PlainMesh();
    // Vertex indices may span removed slots, so the map covers those too; -1 marks slots that are
    // not used.
    std::vector<int> index(mesh.number_of_vertices() + mesh.number_of_removed_vertices(), -1);
    for (SurfaceMesh::Vertex_index v : mesh.vertices()) {
        index[v] = int(surface.vertices.size());
        const Point& p = mesh.point(v);
        surface.vertices.push_back({p.x(), p.y(), p.z()});
    }
    for (SurfaceMesh::Face_index f : mesh.faces()) {
        std::vector<int> corners;
        for (SurfaceMesh::Vertex_index v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) corners.push_back(index[v]);
        // Each face is split into a fan from its first corner, so a face of n corners gives n - 2
        // triangles and one of fewer than 3 gives none.
        for (size_t k = 1; k + 1 < corners.size(); ++k)
            surface.triangles.push_back({corners[0], corners[k], corners[k + 1]});
    }
    return true;
}

struct MeshDistance::Tree {
    // The tree's primitives refer to this vector through iterators, so it lives beside the tree
    // and is not changed after insert.
    std::vector<Triangle> triangles;
    AabbTree tree;
};

MeshDistance::MeshDistance(const PlainMesh& mesh) : tree_(new Tree) {
    const auto point = [&](int i) { return Point(mesh.vertices[i][0], mesh.vertices[i][1], mesh.vertices[i][2]); };
    for (const auto& t : mesh.triangles) tree_->triangles.emplace_back(point(t[0]), point(t[1]), point(t[2]));
    tree_->tree.insert(tree_->triangles.cbegin(), tree_->triangles.cend());
    tree_->tree.build();
    // The distance-search structure is built up front instead of on the first query.
    tree_->tree.accelerate_distance_queries();
}

MeshDistance::~MeshDistance() { delete tree_; }

void MeshDistance::measure(const std::vector<std::array<double, 3>>& points, double& mean, double& max) const {
    double sum = 0;
    max = 0;
    for (const auto& p : points) {
        const double d = std::sqrt(tree_->tree.squared_distance(Point(p[0], p[1], p[2])));
        sum += d;
        max = std::max(max, d);
    }
    // An empty point list gives 0 for both the mean and the maximum.
    mean = points.empty() ? 0 : sum / double(points.size());
}

}  // namespace vantrel_test
