#pragma once
// The benchmark's reference peer and its yardstick, behind a plain interface so that CGAL stays
// in one translation unit: CGAL's Poisson surface reconstruction, and distances to a mesh.
#include <array>
#include <vector>

namespace vantrel_test {

struct PlainMesh {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<int, 3>> triangles;
};

// Position and normal of each point.
using OrientedPoint = std::array<float, 6>;

// CGAL's Poisson reconstruction with its documented defaults (spacing from 6 neighbours); false
// when it fails.
bool cgalPoissonSurface(const std::vector<OrientedPoint>& points, PlainMesh& surface);

// Distances from points to the nearest point of a triangle mesh.
class MeshDistance {
public:
    explicit MeshDistance(const PlainMesh& mesh);
    ~MeshDistance();
    MeshDistance(const MeshDistance&) = delete;
    MeshDistance& operator=(const MeshDistance&) = delete;

    // Mean and largest distance of the points.
    void measure(const std::vector<std::array<double, 3>>& points, double& mean, double& max) const;

private:
    struct Tree;
    Tree* tree_;
};

}  // namespace vantrel_test
