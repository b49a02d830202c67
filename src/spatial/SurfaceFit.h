#pragma once
// How closely two triangle surfaces follow each other: the area of each that lies farther than a
// distance from the other. A rebuilt surface is measured against the input it stands for both
// ways: input far from the result is a hole, result far from the input is surface out of place.
#include <vector>

#include "spatial/MeshArrays.h"

namespace PELK {

// Triangles of several meshes, positions only.
struct TriangleSurface {
    std::vector<osg::Vec3d> vertices;
    std::vector<MeshTriangle> triangles;

    // Appends the mesh's triangles; those with an index outside its vertices are left out.
    void add(const MeshView& mesh);
    MeshView view() const { return MeshView(vertices, {}, {}, triangles); }
};

struct SurfaceFit {
    double tolerance = 0;
    double inputArea = 0;
    double resultArea = 0;
    double inputAway = 0;   // input area farther than the tolerance from the result
    double resultAway = 0;  // result area farther than the tolerance from the input

    // The larger of the two areas away, as a share of its surface's area; an area away below a
    // quarter of the tolerance squared (what one sample stands for) counts none.
    double worstShare() const;
};

// Measures both ways at sample points no farther apart than half the tolerance: each triangle is
// split into equal parts whose centres are the samples, each standing for its part's area.
// Triangles with an area that is not finite count none.
SurfaceFit measureSurfaceFit(const MeshView& input, const MeshView& result, double tolerance);

// The share of either surface that may lie farther than the tolerance from the other. Sound
// rebuilt surfaces leave up to about 5% of their input beyond their geometric error (floors that
// walls and roofs hide from every view, slivers along the cube's faces); surfaces clipped apart at
// a face plane they lie in, bands lost along the faces and islands the reconstruction drops leave
// 15% and more.
constexpr double kSurfaceAwayShare = 0.1;

// Whether the result follows the input within the tolerance (worstShare within kSurfaceAwayShare).
bool surfaceFits(const SurfaceFit& fit);

}  // namespace PELK
