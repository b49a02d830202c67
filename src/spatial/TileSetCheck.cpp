#include "spatial/TileSetCheck.h"

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <set>
#include <sstream>

#include <glog/logging.h>

#include "platform/tiles/cesium/B3dmReader.h"
#include "platform/tiles/cesium/FrameMath.h"
#include "platform/tiles/cesium/TileIndexReader.h"
#include "spatial/CutCheck.h"
#include "spatial/SpatialIndexNode.h"
#include "spatial/SpatialMesh.h"
#include "spatial/StoredGeometry.h"
#include "spatial/Surface.h"
#include "spatial/SurfaceFit.h"
#include "spatial/TilesOutput.h"

namespace PELK {

namespace {

constexpr double kRelativeTolerance = 1e-4;
// Areas below this share of the cube's face area count as none.
constexpr double kAbsoluteTolerance = 1e-10;
const double kSqrt3 = std::sqrt(3.0);

// The pieces `refs` names within the box, their triangles there into `triangles` when it is given;
// counts the ones that cannot be read.
SurfaceSum piecesWithin(CachManager& cache, const std::vector<MeshRef>& refs, const osg::BoundingBoxd& box,
                        uint64_t& unread, TriangleSurface* triangles = nullptr) {
    SurfaceSum surface;
    for (const MeshRef& ref : refs) {
        StoredGeometry geometry;
        if (readStoredGeometry(cache, ref.id, geometry))
            addSurfaceWithin(geometry.view(), boundOf(geometry.vertices()), box, 0.0, surface, triangles);
        else
            ++unread;
    }
    return surface;
}

// A tile's content read back in the index frame, and what the rounding of its positions to float32
// can change of its area and centre.
struct TileMeasure {
    std::string unread;  // why it could not be read; empty when it was
    SurfaceSum surface;  // within the cube
    double outside = 0;  // how far its farthest vertex lies outside the cube and margin (beyond rounding)
    double areaError = 0;    // bound of the rounding's change of the area within the cube
    double summedError = 0;  // bound of the summed changes of the triangles' areas within the cube
    double positionError = 0;  // bound of a coordinate's rounding
    TriangleSurface shown;     // its triangles within the cube, when asked for
};

class TileReader {
public:
    TileReader(const SpatialIndexNode& node, double margin, double earthScale) : cube_(node) {
        const osg::Vec3d half = (cube_._max - cube_._min) * 0.5;
        half_ = half.x();
        for (int a = 0; a < 3; ++a) {
            lo_[a] = cube_._min[a] - margin * half[a];
            hi_[a] = cube_._max[a] + margin * half[a];
            largest_ = std::max({largest_, std::abs(lo_[a]), std::abs(hi_[a])});
        }
        earthScale_ = earthScale;
    }

    TileMeasure measure(const std::string& bytes, const Matrixd& toIndex, bool keepTriangles) const {
        TileMeasure m;
        Cesium::ContentGeometry content;
        if (!Cesium::readB3dmGeometry(bytes, content, m.unread)) {
            if (m.unread.empty()) m.unread = "content does not parse";
            return m;
        }
        // Positions are rounded to float32 in the index frame, then again relative to the content's
        // centre; the frames in between are double. A vertex within that rounding of a cube face is
        // put back on it, so surfaces in a face plane stay in it; the rest may be off by twice it.
        const double rounding = floatSpacing(largest_) + floatSpacing(content.largestStored) +
                                64 * DBL_EPSILON * (earthScale_ + largest_);
        const double e = 2 * rounding;
        m.positionError = e;
        double gradients = 0, perimeters = 0, crossing = 0;
        // An instance drawn by several nodes is measured once and counts as often as it is drawn.
        for (Cesium::PlacedMeshes placed(content); placed.next();) {
            const Cesium::ContentMesh& mesh = placed.mesh();
            const double copies = double(placed.copies());
            if (mesh.positions.size() > size_t(INT32_MAX)) {
                m.unread = "content mesh too large";
                return m;
            }
            std::vector<osg::Vec3d> vertices;
            vertices.reserve(mesh.positions.size());
            for (const osg::Vec3d& position : mesh.positions) {
                osg::Vec3d p = position * toIndex;
                for (int a = 0; a < 3; ++a) {
                    if (std::abs(p[a] - cube_._min[a]) <= rounding) p[a] = cube_._min[a];
                    if (std::abs(p[a] - cube_._max[a]) <= rounding) p[a] = cube_._max[a];
                    const double beyond = std::max(lo_[a] - p[a], p[a] - hi_[a]);
                    if (beyond > e) m.outside = std::max(m.outside, beyond);
                }
                vertices.push_back(p);
            }
            std::vector<MeshTriangle> triangles;
            triangles.reserve(mesh.indices.size() / 3);
            std::vector<osg::Vec3d> gradient(vertices.size());
            for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
                const MeshTriangle tri = {int32_t(mesh.indices[t]), int32_t(mesh.indices[t + 1]),
                                          int32_t(mesh.indices[t + 2])};
                triangles.push_back(tri);
                const osg::Vec3d &a = vertices[tri[0]], &b = vertices[tri[1]], &c = vertices[tri[2]];
                const double perimeter = (b - a).length() + (c - b).length() + (a - c).length();
                perimeters += copies * perimeter;
                osg::Vec3d normal = (b - a) ^ (c - a);
                if (normal.normalize() > 0) {
                    // How the area moves with each corner: half the normal crossed with the far edge.
                    gradient[tri[0]] += (normal ^ (c - b)) * 0.5;
                    gradient[tri[1]] += (normal ^ (a - c)) * 0.5;
                    gradient[tri[2]] += (normal ^ (b - a)) * 0.5;
                } else {
                    crossing += copies * perimeter;  // a sliver may gain any area up to its perimeter
                }
                if (crossesAFace(a, b, c)) crossing += copies * perimeter;
            }
            // Moving a vertex changes the areas of its triangles by their summed gradient: on a
            // smooth surface they cancel but at its borders.
            for (const osg::Vec3d& g : gradient)
                gradients += copies * (std::abs(g.x()) + std::abs(g.y()) + std::abs(g.z()));
            const MeshView view(vertices, {}, {}, triangles);
            // Measured in the cube enlarged by the rounding: what the node holds stays in it, also
            // where the rounding put it onto or past a face plane the cube does not hold.
            SurfaceSum surface;
            addSurfaceWithin(view, boundOf(vertices), cube_, e / half_, surface, keepTriangles ? &m.shown : nullptr);
            m.surface.area += copies * surface.area;
            m.surface.moment += surface.moment * copies;
            m.surface.surface = m.surface.surface || surface.surface;
        }
        m.areaError = e * (gradients + crossing);
        m.summedError = e * (0.5 * kSqrt3 * perimeters + crossing);
        return m;
    }

private:
    // Whether the triangle has corners on both sides of a face plane of the cube: the clip cuts it.
    bool crossesAFace(const osg::Vec3d& a, const osg::Vec3d& b, const osg::Vec3d& c) const {
        for (int axis = 0; axis < 3; ++axis)
            for (const double face : {cube_._min[axis], cube_._max[axis]}) {
                const double lo = std::min({a[axis], b[axis], c[axis]});
                const double hi = std::max({a[axis], b[axis], c[axis]});
                if (lo < face && hi > face) return true;
            }
        return false;
    }

    osg::BoundingBoxd cube_;
    double half_ = 0;  // the cube's half edge
    double lo_[3] = {}, hi_[3] = {};
    double largest_ = 0;
    double earthScale_ = 0;
};

class Walk {
public:
    Walk(const TilesOutput& output, const Cesium::ContentFrames& frames, const Matrixd& fromEarth, int minLevel,
         int maxLevel, double margin, TileSetCheck& check)
        : output_(output),
          frames_(frames),
          fromEarth_(fromEarth),
          earthScale_(output.matrix.getTrans().length()),
          minLevel_(minLevel),
          maxLevel_(maxLevel),
          margin_(margin),
          check_(check) {}

    // Notes the contents of the tile tree that the skip count left unwritten.
    void noteSkipped(const Cesium::CesiumTile& tile) {
        const std::string file = Cesium::CesiumTile::contentPath(tile.name);
        if (!file.empty() && tile.contentState() == Cesium::CesiumTile::ContentState::Unvisited) skipped_.insert(file);
        for (const auto& child : tile.children)
            if (child) noteSkipped(*child);
    }

    // Whether the node's cube holds pieces with surface (its own or its descendants').
    bool visit(const SpatialIndexNode& node) {
        if (node.level > maxLevel_) return false;
        bool below = false;
        if (node.level < maxLevel_)
            for (const auto& child : node.children)
                if (child && visit(*child)) below = true;
        if (node.level < minLevel_ || node.cutMeshes.empty()) return below;

        const double floor = kAbsoluteTolerance * node.tileSize * node.tileSize;
        TileSetFault f;
        f.node = node.id;
        f.leaf = !below;
        const bool rebuilt = node.geometryMethod == GeometryProcessMethod::ReconFromCuted ||
                             node.geometryMethod == GeometryProcessMethod::ReconFromChildren;
        // Tiles that stand for the pieces at a coarser level are measured against them both ways.
        const bool fitted = !f.leaf || rebuilt;
        SurfaceSum pieces;
        TriangleSurface within;
        if (f.leaf || fitted) {
            pieces = piecesWithin(node.cache(), node.cutMeshes, node, f.piecesUnread, fitted ? &within : nullptr);
            if (f.leaf) f.pieceArea = pieces.area;
        }
        if (f.leaf) {
            if (f.piecesUnread == 0 && !pieces.surface) return false;  // nothing in the cube
            ++check_.leaves;
        }
        ++check_.nodes;

        const std::vector<std::string> names = TilesOutput::tileNames(node);
        f.noTile = names.empty();
        const double tolerance = rebuiltSurfaceTolerance(node.tileSize, output_.pixelSize);
        const TileReader reader(node, margin_, earthScale_);
        bool failed = f.noTile || f.piecesUnread > 0;
        const TileSetFault base = f;
        bool named = false;
        uint64_t unread = 0;
        std::string firstUnread;
        for (size_t k = 0; k < names.size(); ++k) {
            const bool finest = k + 1 == names.size();
            // The kept pieces of a rebuilt leaf are compared exactly below; its atlases and every tile
            // above the leaves stand for the pieces within their geometric error.
            const bool measureFit = fitted && !(f.leaf && finest) && f.piecesUnread == 0;
            const TileMeasure m = measure(names[k], reader, measureFit);
            TileSetFault t = base;
            t.tile = names[k];
            t.finest = finest;
            t.tileArea = m.surface.area;
            t.outside = m.outside;
            bool tileFailed = !m.unread.empty() || m.outside > 0;
            if (!m.unread.empty() && unread++ == 0) firstUnread = m.unread;
            // The tiles that show a leaf's own surface: all of a node whose results are its pieces, the
            // kept pieces of a rebuilt one. Above the leaves the tiles are simplified: the finest only
            // needs to show something.
            if (m.unread.empty() && f.leaf && (!rebuilt || finest)) {
                const double allowed = kRelativeTolerance * pieces.area + floor;
                t.areaDiffers = std::abs(m.surface.area - pieces.area) > allowed + 2 * m.areaError;
                if (m.surface.area > floor && pieces.area > floor) {
                    double moments = 0;
                    t.shifted = !samePlace(m.surface, pieces, node, allowed + 2 * m.summedError,
                                           kSqrt3 * m.positionError, moments);
                    t.shift = (m.surface.centre() - pieces.centre()).length();
                }
                tileFailed = tileFailed || t.areaDiffers || t.shifted;
            } else if (m.unread.empty() && !f.leaf && finest) {
                tileFailed = tileFailed || !m.surface.surface;
            }
            if (m.unread.empty() && measureFit) {
                t.fit = measureSurfaceFit(within.view(), m.shown.view(), tolerance + kSqrt3 * m.positionError, node);
                t.departs = !surfaceFits(t.fit);
                check_.largestAwayShare = std::max(check_.largestAwayShare, t.fit.worstShare());
                check_.largestLostShare = std::max(check_.largestLostShare, t.fit.lostShare());
                ++check_.fitted;
                tileFailed = tileFailed || t.departs;
            }
            // The fault names the finest tile when it fails, else the first tile that fails.
            if (!named || (finest && tileFailed)) {
                if (tileFailed || finest) f = t;
                named = named || tileFailed;
            }
            failed = failed || tileFailed;
        }
        f.tileMeshesUnread = unread;
        f.unread = firstUnread;
        if (failed) check_.faults.push_back(f);
        return true;
    }

private:
    TileMeasure measure(const std::string& name, const TileReader& reader, bool keepTriangles) {
        TileMeasure m;
        const std::string file = Cesium::CesiumTile::contentPath(name);
        const auto frame = frames_.find(file);
        if (file.empty() || frame == frames_.end()) {
            // The index leaves out a content the skip count left unwritten when the folder lacks it.
            std::string bytes, why;
            if (skipped_.count(file) > 0 && !output_.readFile(file, false, bytes, why)) {
                m.unread = "skipped by \"output\".\"skip\": " + std::to_string(output_.skip) +
                           ", missing from the output folder";
                check_.skippedMissing.push_back(file);
            } else {
                m.unread = "not in the tile set index";
            }
            return m;
        }
        // Contents the skip count left unwritten are the tile-set folder's.
        std::string bytes, why;
        if (!output_.readFile(file, true, bytes, why) && !output_.readFile(file, false, bytes, why)) {
            m.unread = why;
            return m;
        }
        ++check_.tiles;
        check_.bytes += bytes.size();
        return reader.measure(bytes, frame->second * fromEarth_, keepTriangles);
    }

    const TilesOutput& output_;
    const Cesium::ContentFrames& frames_;
    Matrixd fromEarth_;
    double earthScale_;
    int minLevel_;
    int maxLevel_;
    double margin_;
    TileSetCheck& check_;
    std::set<std::string> skipped_;
};

}  // namespace

double rebuiltSurfaceTolerance(double tileSize, int pixelSize) {
    return TilesOutput::baseGeometricError(tileSize, pixelSize);
}

std::string TileSetFault::describe() const {
    std::ostringstream text;
    text << std::setprecision(9) << "node " << node;
    if (noTile) {
        text << " holds input pieces but has no tile";
    } else {
        text << ": its " << (finest ? "finest tile " : "tile ") << tile;
        std::vector<std::string> clauses;
        std::ostringstream clause;
        clause << std::setprecision(9);
        auto push = [&] {
            clauses.push_back(clause.str());
            clause.str("");
        };
        // A tile that was not read holds no area.
        if (areaDiffers || (leaf && !shifted && outside == 0 && !departs)) {
            clause << " holds area " << tileArea << " of the pieces' " << pieceArea << " in its cube";
            push();
        } else if (!leaf && outside == 0 && !departs) {
            clause << " holds no area in its cube";
            push();
        }
        if (shifted) {
            clause << " has its area-weighted centre " << shift << " m from the pieces'";
            push();
        }
        if (outside > 0) {
            clause << " has a vertex " << outside << " m outside its cube and margin";
            push();
        }
        if (departs) {
            clause << " departs from the pieces in its cube: " << std::setprecision(3)
                   << (fit.inputArea > 0 ? fit.inputAway / fit.inputArea : 0.0) << " of their " << fit.inputArea
                   << " m2 and " << (fit.resultArea > 0 ? fit.resultAway / fit.resultArea : 0.0) << " of its "
                   << fit.resultArea << " m2 lie farther than " << fit.tolerance << " m from the other, "
                   << fit.lostShare() << " of what views along the axes see of the pieces is not covered";
            push();
        }
        for (size_t i = 0; i < clauses.size(); ++i) text << (i ? "," : "") << clauses[i];
    }
    if (tileMeshesUnread > 0) text << ", " << tileMeshesUnread << " of its meshes not read (" << unread << ")";
    if (piecesUnread > 0) text << ", " << piecesUnread << " of its pieces not read";
    return text.str();
}

TileSetCheck checkTileSet(const std::vector<const SpatialIndexNode*>& roots, const TilesOutput& output,
                          int minLevel, int maxLevel, double margin) {
    TileSetCheck check;
    Cesium::ContentFrames frames;
    std::string why;
    if (!Cesium::readContentFrames(output, true, frames, why)) check.index = why;
    Matrixd fromEarth;
    if (!Cesium::invertFrame(output.matrix, fromEarth) && check.index.empty())
        check.index = "the index frame's matrix cannot be inverted";
    if (!check.index.empty()) frames.clear();
    check.skip = output.skip;
    Walk walk(output, frames, fromEarth, minLevel, maxLevel, margin, check);
    if (output.root && output.skip != 0) walk.noteSkipped(*output.root);
    for (const SpatialIndexNode* root : roots)
        if (root) walk.visit(*root);
    return check;
}

bool tileSetHoldsThePieces(const std::vector<const SpatialIndexNode*>& roots, const TilesOutput& output,
                           int minLevel, int maxLevel, double margin) {
    const auto start = std::chrono::steady_clock::now();
    const TileSetCheck check = checkTileSet(roots, output, minLevel, maxLevel, margin);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    LOG(INFO) << "tile set check: " << check.nodes << " nodes with pieces, " << check.leaves << " of them leaves, "
              << check.tiles << " tiles read (" << check.bytes << " bytes), " << check.fitted
              << " measured against their pieces (largest share away " << std::setprecision(3)
              << check.largestAwayShare << ", largest share not covered " << check.largestLostShare << "), " << std::fixed << seconds << " s";
    if (!check.index.empty()) LOG(ERROR) << "tile set check: tile set index not read: " << check.index;
    for (const TileSetFault& fault : check.faults) LOG(ERROR) << "tile set check: " << fault.describe();
    if (!check.skippedMissing.empty()) {
        constexpr size_t kNamed = 10;
        const size_t missing = check.skippedMissing.size();
        std::string files;
        for (size_t k = 0; k < missing && k < kNamed; ++k) files += (k == 0 ? "" : ", ") + check.skippedMissing[k];
        if (missing > kNamed) files += " and " + std::to_string(missing - kNamed) + " more";
        LOG(ERROR) << "tile set check: \"output\".\"skip\": " << check.skip << " left " << missing
                   << " tiles unwritten that the output folder "
                   << output.outputPath().string() << " does not hold: " << files
                   << " (an earlier run of the task writes them there; run without \"skip\")";
    }
    if (check.faults.empty() && check.index.empty()) return true;
    LOG(ERROR) << "tile set check failed for " << check.faults.size() << " of " << check.nodes
               << " nodes with pieces: input triangles would be missing, the tile set is not published";
    return false;
}

}  // namespace PELK
