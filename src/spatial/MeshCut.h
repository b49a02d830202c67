#pragma once
// Exact cutting of mesh pieces by planes and axis-aligned boxes. A triangle that crosses a plane is
// split at the plane with new vertices whose normals, texture coordinates and colours are interpolated, so
// that pieces cut by neighbouring cubes meet without gaps.
#include <vector>

#include "spatial/MeshArrays.h"

namespace PELK {

// The plane a·x + b·y + c·z + d = 0 with (a, b, c) the normal.
struct CutPlane {
    double a = 0, b = 0, c = 0, d = 0;

    CutPlane() = default;
    CutPlane(const osg::Vec3d& point, const osg::Vec3d& normal);
    double evaluate(const osg::Vec3d& p) const { return a * p.x() + b * p.y() + c * p.z() + d; }
    // +1 above the plane, -1 below it, 0 on it or not a number.
    int side(const osg::Vec3d& p) const {
        const double v = evaluate(p);
        return v > 0 ? 1 : (v < 0 ? -1 : 0);
    }
};

struct CutVertex {
    osg::Vec3d position;
    osg::Vec3f normal;
    osg::Vec2f uv;
    osg::Vec3f color{1.0f, 1.0f, 1.0f};
};

// The vertices a cut works on: the piece's own vertices (read in place, never changed; absent normals
// and texture coordinates read as zero, absent colours as white) followed by the vertices the cut makes.
class CutVertexList {
public:
    explicit CutVertexList(const MeshView& base) : base_(base) {}
    size_t size() const { return base_.vertexCount + positions_.size(); }
    size_t baseCount() const { return base_.vertexCount; }
    bool hasColors() const { return base_.colors != nullptr; }
    CutVertex get(size_t i) const;
    const osg::Vec3d& position(size_t i) const {
        return i < base_.vertexCount ? base_.vertices[i] : positions_[i - base_.vertexCount];
    }
    int32_t append(const CutVertex& v);

private:
    MeshView base_;
    std::vector<osg::Vec3d> positions_;
    std::vector<osg::Vec3f> normals_;
    std::vector<osg::Vec2f> uvs_;
    std::vector<osg::Vec3f> colors_;
};

// The intersection of the plane with the line through a and b. False when the line is parallel to
// the plane or lies in it.
bool lineIntersectPlane(const CutPlane& plane, const osg::Vec3d& a, const osg::Vec3d& b, osg::Vec3d& point);

// The vertex where the edge from a to b crosses the plane. When the line meets the plane in no single
// point the crossing is interpolated from the plane distances, clamped to the edge, so a failed
// intersection never puts a vertex off the edge.
CutVertex interpolateCutVertex(const CutPlane& plane, const CutVertex& a, const CutVertex& b);

// Sends one triangle, or its parts, to the positive or the negative list, keeping its winding; new
// vertices are appended to `list`. A null list drops what would go to it.
void cutTriangle(const CutPlane& plane, CutVertexList& list, const MeshTriangle& triangle,
                 std::vector<MeshTriangle>* positive, std::vector<MeshTriangle>* negative);
// The same with the corner sides already known.
void cutTriangle(const CutPlane& plane, CutVertexList& list, const MeshTriangle& triangle, const int sides[3],
                 std::vector<MeshTriangle>* positive, std::vector<MeshTriangle>* negative);

// Compacts the list to the vertices the triangles use, numbered in order of first use, and rewrites
// the indices. Every result carries one normal and one texture coordinate per vertex, and one colour
// per vertex when the list's piece has colours. False when no triangle or no vertex remains.
bool buildCutArrays(const CutVertexList& list, std::vector<MeshTriangle> triangles, MeshArrays& out);

// Cuts a mesh by a plane into its positive and negative parts (either output may be null).
// Returns, per part, whether it holds any triangle. Triangles with an index outside the vertices are
// dropped with a warning.
struct CutResult {
    bool positive = false;
    bool negative = false;
};
CutResult cutMeshByPlane(const MeshView& mesh, const CutPlane& plane, MeshArrays* positive, MeshArrays* negative);

enum class ClipResult {
    Outside,  // nothing remains
    Inside,   // the mesh lies inside the box as it is; `out` untouched
    Clipped,  // the remaining part is in `out`
};

// The face rule of the octree, the one decision every clip to a cube makes for what lies exactly in
// a face plane: cubes hold their lower faces, not their upper ones. A triangle (or part) lying in the
// plane of face `p` of a box (faces in the order -x, +x, -y, +y, -z, +z) belongs to the box when
// `p` is a lower face, and to the box above or beyond it when `p` is an upper one; so of two cubes
// that share a face exactly one holds it, at every level of the grid.
constexpr bool boxHoldsFacePlane(int p) { return (p & 1) == 0; }

// Clips a mesh to `box` enlarged on every axis by `margin` times its half extent, with the face rule
// at the enlarged box's faces. `meshBox` is the mesh's box: a mesh whose box misses `box` is Outside;
// one whose box lies within the unenlarged `box` and reaches no upper face of the enlarged box is
// Inside. Otherwise the six faces cut in the order -x, +x, -y, +y, -z, +z, and what lies in a face
// plane goes where boxHoldsFacePlane says; a mesh within the unenlarged box that keeps every
// triangle whole is Inside too. The vertices a face makes lie exactly in its plane, so a clip's
// result clipped again to the same box is Inside.
ClipResult clipMeshToBox(const MeshView& mesh, const osg::BoundingBoxd& meshBox, const osg::BoundingBoxd& box,
                         double margin, MeshArrays& out);

// Whether two boxes overlap on every axis (touching counts).
bool boxesOverlap(const osg::BoundingBoxd& a, const osg::BoundingBoxd& b);

}  // namespace PELK
