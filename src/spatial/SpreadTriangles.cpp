/*
 * Screens a piece before insertion by measuring each triangle in cubes of `level`.
 * dropSpreadTriangles takes the box of each triangle's in-range corners, measures it with
 * cubesSpanned, and keeps the triangle when that count is at most kMaxTriangleCubes; it records
 * every other one in the report. The piece is returned unchanged, or rebuilt from the kept
 * triangles. limitPieceSpread runs that step, logs the drops, and then measures the remainder's
 * own box against kMaxPieceCubes to decide whether it is inserted at all.
 */
#include "spatial/SpreadTriangles.h"

#include <cmath>
#include <vector>

#include <glog/logging.h>

#include "platform/util/InputWarning.h"
#include "spatial/MeshCut.h"
#include "spatial/OctreeGrid.h"

namespace PELK {

namespace {

std::ostream& operator<<(std::ostream& out, const osg::BoundingBoxd& box) {
    return out << "(" << box.xMin() << "," << box.yMin() << "," << box.zMin() << ")-(" << box.xMax() << ","
               << box.yMax() << "," << box.zMax() << ")";
}

bool finite(const osg::Vec3d& p) { return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()); }

}  // namespace

std::shared_ptr<SpatialMesh> dropSpreadTriangles(const std::shared_ptr<SpatialMesh>& piece, int32_t level,
                                                 SpreadReport& report) {
    // Reset first, so a report reused across pieces never carries counts from an earlier one, even
    // when `piece` is null.
    report = SpreadReport();
    if (!piece) return nullptr;
    const std::vector<osg::Vec3d>& v = piece->vertices;
    std::vector<MeshTriangle> kept;
    kept.reserve(piece->triangles.size());
    osg::BoundingBoxd keptBox;
    for (const MeshTriangle& t : piece->triangles) {
        osg::BoundingBoxd box;
        for (int32_t i : t)
            if (i >= 0 && size_t(i) < v.size()) box.expandBy(v[size_t(i)]);
        const uint64_t span = cubesSpanned(box, level);
        if (span <= kMaxTriangleCubes) {
            kept.push_back(t);
            keptBox.expandBy(box);
            continue;
        }
        ++report.dropped;
        report.largestSpan = std::max(report.largestSpan, span);
        for (int32_t i : t)
            if (i >= 0 && size_t(i) < v.size() && finite(v[size_t(i)])) report.droppedBox.expandBy(v[size_t(i)]);
    }
    // Vertices no triangle uses count for the piece's box as well.
    if (report.dropped == 0 && cubesSpanned(*piece, level) <= cubesSpanned(keptBox, level)) return piece;

    // Rebuilding happens after drops and also when unused vertices make the piece's box span more
    // cubes than the kept triangles' box; buildCutArrays keeps only the vertices the kept
    // triangles use, and its failure yields null.
    CutVertexList list(piece->view());
    MeshArrays arrays;
    if (!buildCutArrays(list, std::move(kept), arrays)) return nullptr;
    std::shared_ptr<SpatialMesh> rest = makeSpatialMesh(std::move(arrays), piece->material);
    // The rebuilt piece keeps the input's material and objID, so later messages and records still
    // name the same mesh.
    if (rest) rest->objID = piece->objID;
    return rest;
}

std::shared_ptr<SpatialMesh> limitPieceSpread(const std::shared_ptr<SpatialMesh>& piece, int32_t level,
                                              const std::string& source) {
    SpreadReport report;
    std::shared_ptr<SpatialMesh> rest = dropSpreadTriangles(piece, level, report);
    // The warning appears only when triangles were dropped; a piece that passes untouched logs
    // nothing here.
    if (report.dropped > 0)
        LOG_INPUT_WARNING << "input " << source << ": " << report.dropped << " triangles of mesh \"" << piece->objID
                          << "\" dropped, each overlapping more than " << kMaxTriangleCubes << " level-" << level
                          << " cubes (largest " << report.largestSpan << "); their box " << report.droppedBox;
    if (!rest) return nullptr;
    // The span is taken on the remainder, so a piece spread only by dropped triangles now passes.
    // A remainder spanning 70000 cubes is over 65536 and is refused with an ERROR line.
    const uint64_t span = cubesSpanned(*rest, level);
    if (span > kMaxPieceCubes) {
        LOG(ERROR) << "input " << source << ": mesh \"" << rest->objID << "\" refused, its box "
                   << static_cast<const osg::BoundingBoxd&>(*rest) << " overlaps " << span << " level-" << level
                   << " cubes, more than " << kMaxPieceCubes;
        return nullptr;
    }
    return rest;
}

}  // namespace PELK
