#pragma once
// How closely two triangle surfaces follow each other: the area of each that lies farther than a
// distance from the other, and how much of what views along the axes see of the one the other
// leaves uncovered. A rebuilt surface is measured against the input it stands for both ways: input
// far from the result is a hole, result far from the input is surface out of place; and a band or
// hole narrower than the distance still goes missing from the views.
#include <vector>

#include <osg/BoundingBox>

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
    // What views along the three axes see of the input within the box: the areas of its three
    // projections (copies and surfaces hidden behind others count once), and of them, what the
    // result's projections leave uncovered.
    double inputSeen = 0;
    double lost = 0;

    // The larger of the two areas away, as a share of its surface's area.
    double worstShare() const;
    // The share of what the views see of the input that the result leaves uncovered.
    double lostShare() const;
};

// Measures both ways at sample points no farther apart than half the tolerance: each triangle is
// split into equal parts whose centres are the samples, each standing for its part's area, placed
// by the triangle's corners whatever their order. Triangles with an area that is not finite count
// none. The projections are taken onto a grid of kSeenCells x kSeenCells over each face of `box`:
// a cell is seen where a triangle's projection holds its centre, and covered where the result's
// projection holds a cell's centre within one cell of it (what the float32 rounding of a tile and
// a rebuild's resolution move). Outside `box` nothing is seen.
SurfaceFit measureSurfaceFit(const MeshView& input, const MeshView& result, double tolerance,
                             const osg::BoundingBoxd& box);
constexpr int kSeenCells = 64;

// The share of either surface that may lie farther than the tolerance from the other. Sound
// rebuilt surfaces leave up to about 5% of their input beyond their geometric error (floors that
// walls and roofs hide from every view, slivers along the cube's faces); surfaces clipped apart at
// a face plane they lie in, bands lost along the faces and islands the reconstruction drops leave
// 15% and more.
constexpr double kSurfaceAwayShare = 0.1;
// The share of what the views see of the input that the result may leave uncovered. Sound rebuilt
// surfaces lose rims a cell or two wide around what they smooth; a band a tenth of the cube wide
// lost along its faces loses a third of a terrain.
constexpr double kSurfaceLostShare = 0.2;

// Whether the result follows the input: worstShare within kSurfaceAwayShare and lostShare within
// kSurfaceLostShare. The rebuild and the tile set check both decide by it.
bool surfaceFits(const SurfaceFit& fit);

}  // namespace PELK
