/*
 * Reads the task's "index" object and completes what it leaves out from the inputs, then checks
 * the chosen frame against where the inputs' own references put them. parse takes the reference,
 * levels, tile limits and skip counts. autoSet, given the parsed inputs, reads each input's box
 * and raises maxLevel to the deepest input's. Without a given reference it places an east-north-up
 * frame under the inputs, then derives minLevel from the inputs' box in the frame; autoSetFailure
 * explains a false result. framePlacesTheInputs and warnFarInput compare positions in the
 * Earth-centred frame. The first bounds the placement error over every input corner; the second
 * flags an input far from a frame origin the task placed near the models.
 */
#include "app/IndexConfig.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <sstream>

#include <glog/logging.h>

#include "app/TaskValues.h"
#include "platform/tiles/Cartesian3.h"
#include "platform/tiles/FramePlacement.h"
#include "platform/tiles/SpatialReferenceMatrix.h"
#include "platform/util/InputWarning.h"
#include "progress/TaskReporter.h"

namespace PELK {

namespace {

// valid() alone accepts infinite bounds, so each coordinate is checked for finiteness first.
bool finiteBox(const osg::BoundingBoxd& box) {
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(box._min[i]) || !std::isfinite(box._max[i])) return false;
    return box.valid();
}

const nlohmann::json& memberOrNull(const nlohmann::json& object, const char* key) {
    // A missing "geometry", "import" or similar key hands the readers this static null rather than
    // a reference to a temporary.
    static const nlohmann::json null;
    const nlohmann::json* v = taskMember(object, key);
    return v ? *v : null;
}

// A maxLevel the task gave (0 is "derive it") that the inputs or minLevel raised.
void warnRaisedMaxLevel(int32_t given, int32_t now) {
    // A given 16 with an input at maxLevel 18 logs "16 raised to 18". A given 0 never warns.
    if (given != 0 && now != given)
        LOG_INPUT_WARNING << "task value changed: index.maxLevel = " << given << " raised to " << now
                          << " (an input's maxLevel or the minLevel is deeper)";
}

// IndexConfig::frame of the reference the task's "index" gives.
std::string givenFrame(const nlohmann::json& index) {
    std::string srs, offsetText;
    readTaskString(index, "srs", srs);
    readTaskString(index, "srsorigin", offsetText);
    osg::Vec3d offset;
    // With "srs" "EPSG:32633" and "srsorigin" "601000,5340000,180" the frame text is "EPSG:32633,
    // srsorigin 601000,5340000,180". A "srsorigin" of 0,0,0, or one that does not parse, gives
    // just "EPSG:32633".
    const bool moved = SpatialReference::parseOrigin(offsetText, offset) && offset != osg::Vec3d();
    return srs + (moved ? ", srsorigin " + offsetText : std::string());
}

// "1532 km", "2.05 m", "3.4 mm"; at least "0.1 mm".
std::string distanceText(double metres) {
    char text[64];
    // 1532000 m prints "1532 km", 0.5 prints "0.50 m", and 0.005 prints "5.0 mm". Zero and
    // negative distances are raised to 1e-4 m, printing "0.1 mm".
    if (metres >= 1000.0)
        std::snprintf(text, sizeof text, "%.0f km", metres / 1000.0);
    else if (metres >= 0.01)
        std::snprintf(text, sizeof text, "%.2f m", metres);
    else
        std::snprintf(text, sizeof text, "%.1f mm", std::max(metres, 1e-4) * 1000.0);
    return text;
}

// The Earth-centred corners of the extents; empty boxes are left out.
std::vector<osg::Vec3d> earthCorners(const std::vector<InputExtent>& extents) {
    std::vector<osg::Vec3d> corners;
    for (const InputExtent& extent : extents) {
        // An extent without a reference or with an invalid box is skipped. Each kept box adds its
        // 8 corners, converted in place to Earth-centred coordinates.
        if (!extent.srs || !extent.box.valid()) continue;
        std::vector<osg::Vec3d> points;
        for (unsigned i = 0; i < 8; ++i) points.push_back(extent.box.corner(i));
        extent.srs->localToEarth(points);
        corners.insert(corners.end(), points.begin(), points.end());
    }
    return corners;
}

// How far the frame places the points (Earth-centred): placementError over their box in it.
double placementErrorOf(const SpatialReference& frame, std::vector<osg::Vec3d> earth) {
    // earth is taken by value because it is converted in place. A non-finite result means the
    // frame cannot hold a point, and the infinity returned is read by the caller as outside the
    // reference's domain.
    frame.earthToLocal(earth);
    osg::BoundingBoxd box;
    for (const osg::Vec3d& p : earth) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z()))
            return std::numeric_limits<double>::infinity();
        box.expandBy(p);
    }
    return placementError(frame, box);
}

}  // namespace

bool framePlacesTheInputs(const IndexConfig& index, const std::vector<InputConfig>& inputs,
                          const InputExtent& inserted) {
    // Without an index reference there is nothing to compare yet, so the check passes.
    if (!index.srs) return true;
    std::vector<InputExtent> extents;
    for (const InputConfig& input : inputs) {
        osg::BoundingBoxd box = input.localBox;
        // An origin the task placed near the model stands for it until its box is read; one of a
        // reference's own coordinates may lie anywhere from it.
        if (!box.valid() && input.originNearModel) box.expandBy(osg::Vec3d());
        extents.push_back({input.srs, box});
    }
    extents.push_back(inserted);
    const std::vector<osg::Vec3d> earth = earthCorners(extents);
    // No input has a box or origin, so nothing can be checked and the check passes.
    if (earth.empty()) return true;
    const double error = placementErrorOf(*index.srs, earth);
    if (error <= kPlacementTolerance) {
        LOG(INFO) << "index frame " << index.frame << " places the inputs within " << distanceText(error);
        return true;
    }

    std::ostringstream line;
    line << "index frame " << index.frame;
    if (std::isfinite(error))
        line << " would place the inputs up to " << distanceText(error)
             << " off where their references put them, more than " << distanceText(kPlacementTolerance)
             << " (the tile set places its frame by one transform, with single-precision positions)";
    else
        line << " cannot place the inputs: they lie outside its reference's domain";
    osg::BoundingBoxd earthBox;
    for (const osg::Vec3d& p : earth) earthBox.expandBy(p);
    // The suggested frame sits at the centre of the Earth-centred box of all corners, printed as
    // latitude and longitude to 6 decimals. If it cannot be created, its error is infinite and the
    // "no one frame" text follows.
    const osg::Vec3d centre = earthBox.center();
    const auto degrees = Cesium::Cartesian3(centre.x(), centre.y(), centre.z()).toDegrees();
    char enu[64];
    std::snprintf(enu, sizeof enu, "ENU:%.6f,%.6f", degrees.latitude, degrees.longitude);
    const std::shared_ptr<SpatialReference> atCentre = SpatialReference::create(enu, "0,0,0");
    const double enuError = atCentre ? placementErrorOf(*atCentre, earth) : std::numeric_limits<double>::infinity();
    if (enuError <= kPlacementTolerance)
        line << "; an east-north-up frame at the inputs' centre places them within " << distanceText(enuError)
             << ": \"index\": {\"srs\": \"" << enu << "\", \"srsorigin\": \"0,0,0\"}";
    else
        line << "; no one frame places inputs " << distanceText((earthBox._max - earthBox._min).length())
             << " apart within " << distanceText(kPlacementTolerance) << ": convert them in separate tasks";
    LOG(ERROR) << line.str();
    return false;
}

double distanceFromOrigin(const SpatialReference& frame, const osg::BoundingBoxd& box, const SpatialReference& from) {
    // Both the origin and the box's 8 corners are taken to Earth-centred coordinates. The distance
    // is to the axis-aligned box around those corners, which can be closer than the box itself.
    const osg::Vec3d origin = frame.localToEarth(osg::Vec3d());
    osg::BoundingBoxd earthBox;
    for (unsigned i = 0; i < 8; ++i) earthBox.expandBy(from.localToEarth(box.corner(i)));
    double squared = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        // Each axis counts only how far the origin lies outside the box on that axis: 3 m outside
        // on x and 4 m on y give 5 m. An origin inside gives 0.
        const double outside = std::max({0.0, earthBox._min[axis] - origin[axis], origin[axis] - earthBox._max[axis]});
        squared += outside * outside;
    }
    return std::sqrt(squared);
}

bool warnFarInput(const std::string& file, const osg::BoundingBoxd& box, const std::shared_ptr<SpatialReference>& srs,
                  const IndexConfig& index) {
    // An empty origin means the frame is a reference's own coordinates, where any distance is
    // expected, so no warning is written.
    if (index.origin.empty() || !index.srs || !srs || !box.valid()) return false;
    const double distance = distanceFromOrigin(*index.srs, box, *srs);
    // Not finite: a reference that cannot place the box, which other lines name.
    if (!std::isfinite(distance) || distance <= kFarInputDistance) return false;
    // The distance is rounded to whole kilometres: 6929400 m prints 6929.
    LOG_INPUT_WARNING << "input " << file << " lies " << std::llround(distance / 1000.0)
                      << " km from the index frame's origin (" << index.origin
                      << "): check its \"srs\" and \"srsorigin\"";
    return true;
}

void ProcessSkips::parse(const nlohmann::json& tree) {
    // Missing members leave the counts at 0, which skips nothing.
    const nlohmann::json& geometry = memberOrNull(tree, "geometry");
    readTaskInteger(geometry, "skipGpCuted", skipGpCuted);
    readTaskInteger(geometry, "skipGpReconCuted", skipGpReconCuted);
    readTaskInteger(geometry, "skipGpReconChildren", skipGpReconChildren);
    const nlohmann::json& texture = memberOrNull(tree, "texture");
    readTaskInteger(texture, "skipTpCuted", skipTpCuted);
    readTaskInteger(texture, "skipTpChildren", skipTpChildren);
}

void IndexConfig::parse(const nlohmann::json& index) {
    srs = createSpatialReference(index, &srsProblem);
    // Only a value given and refused is a problem: without one the frame is placed at the inputs.
    if (srs || notGiven(index, "srs")) srsProblem = {};
    if (srs) {
        // origin is set only when the task put the frame's origin near the models. Otherwise it
        // stays empty, and warnFarInput stays silent.
        frame = givenFrame(index);
        if (originNearModels(index)) origin = frame;
    }
    // A level given but not taken is named once, by the start-up check of the task's values.
    readTaskUnsigned(index, "minLevel", minLevel);
    readTaskUnsigned(index, "maxLevel", maxLevel);
    readTaskUnsigned(index, "pixelSize", pixelSize);
    readTaskUnsigned(index, "maxVertexCount", maxVertexCount);
    readTaskUnsigned(index, "maxTextureSize", maxTextureSize);
    // This reads "import"."skip". A negative value reloads both trees from the cache.
    readTaskInteger(memberOrNull(index, "import"), "skip", importSkip);
    alphaSkips.parse(memberOrNull(index, "alpha"));
    opaqueSkips.parse(memberOrNull(index, "opaque"));
}

std::string IndexConfig::autoSetFailure(const std::vector<InputConfig>& inputs) const {
    std::string text;
    if (!srsProblem.key.empty()) {
        text = "the index's \"" + srsProblem.key + "\" is " + srsProblem.text;
        // A text that is no reference at all; one out of range says what its range is.
        if (srsProblem.key == "srs" && srsProblem.text.rfind("unknown:", 0) == 0)
            text += std::string(" (") + SpatialReference::kAcceptedTexts + ")";
        text += ", and ";
    }
    std::vector<std::string> needs;
    // With "srs" missing and minLevel 0, the text reads "without "srs" and "minLevel" the index is
    // placed…". When neither is missing, maxLevel is named instead.
    if (!srs) needs.push_back(srsProblem.key.empty() ? "\"srs\"" : "a usable \"srs\"");
    if (minLevel == 0) needs.push_back("\"minLevel\"");
    text += "without ";
    for (size_t i = 0; i < needs.size(); ++i) text += (i == 0 ? "" : " and ") + needs[i];
    if (needs.empty()) text += "\"maxLevel\"";
    text += " the index is placed from the inputs' bounding boxes; inputs without one: ";
    std::string unbounded;
    for (const InputConfig& input : inputs)
        if (!input.localBox.valid()) unbounded += (unbounded.empty() ? "" : ", ") + input.file;
    return text + (unbounded.empty() ? std::string("none") : unbounded);
}

int levelOfBox(const osg::BoundingBoxd& box) {
    // The loop returns the level before the first whose cube edge the box's largest edge exceeds.
    // A 100 km edge exceeds the level-9 edge (about 78 km) but not level 8's (about 157 km), so it
    // gets 8.
    const double edge = std::max({box.xMax() - box.xMin(), box.yMax() - box.yMin(), box.zMax() - box.zMin()});
    for (int level = 0; level <= 30; ++level)
        if (edge > kRootCubeEdge / std::pow(2.0, level)) return level == 0 ? 0 : level - 1;
    // An edge no cube exceeds gets the finest level, 30. An invalid box has a negative or NaN edge
    // and gets 32.
    return edge >= 0 ? 30 : 32;
}

bool IndexConfig::autoSet(std::vector<InputConfig>& inputs) {
    if (inputs.empty()) return false;
    // When the task gave everything, no input is read and box stays empty.
    if (complete()) return true;
    LOG(INFO) << "auto set input center as index srs";
    const int32_t givenMaxLevel = maxLevel;

    osg::BoundingBoxd common;
    for (InputConfig& input : inputs) {
        // boundingBox reads each input's file and fills its localBox. computeInputsBox relies on
        // that below, so this loop must run first.
        const osg::BoundingBoxd inputBox = input.boundingBox();
        if (inputBox.valid()) common.expandBy(inputBox);
        // An input without "maxLevel" counts at its default of 18.
        maxLevel = std::max(maxLevel, input.maxLevel);
        step(1);
    }
    // With no box from any input, the frame cannot be placed, so only given values can complete
    // the index.
    if (!common.valid()) {
        // The given values place the index; a given minLevel still bounds maxLevel from below.
        maxLevel = std::max(minLevel, maxLevel);
        warnRaisedMaxLevel(givenMaxLevel, maxLevel);
        LOG(INFO) << "inputs bouding box not valide";
        return complete();
    }

    if (!srs) {
        // The first frame is built at the centre of the inputs' Earth-centred boxes. It only
        // serves to find the inputs' extent in local axes, from which the final origin is taken.
        auto first = std::make_shared<SpatialReferenceMatrix>();
        first->initWithCartesian3(common.center());
        const osg::BoundingBoxd firstBox = computeInputsBox(inputs, first);
        if (!finiteBox(firstBox)) {
            LOG(ERROR) << "inputs box in the first frame not valid";
            return false;
        }
        // The origin goes 1 m below the centre of the box's bottom face, so the inputs lie just
        // above the frame's origin.
        const osg::Vec3d bottom(firstBox.center().x(), firstBox.center().y(), firstBox.zMin() - 1.0);
        const osg::Vec3d origin = first->localToEarth(bottom);
        auto frame = std::make_shared<SpatialReferenceMatrix>();
        frame->initWithCartesian3(origin);
        srs = frame;
        const auto degrees = Cesium::Cartesian3(origin.x(), origin.y(), origin.z()).toDegrees();
        std::ostringstream enu;
        // Messages name the origin with 7 significant digits. srs itself is built from the
        // unrounded point.
        enu << std::setprecision(7) << "ENU:" << degrees.latitude << "," << degrees.longitude;
        this->origin = enu.str();
        this->frame = this->origin;
        LOG(INFO) << std::setprecision(7) << "center2 x:" << origin.x() << " y:" << origin.y() << " z:" << origin.z();
        LOG(INFO) << std::setprecision(7) << "degree longitude:" << degrees.longitude
                  << " latitude:" << degrees.latitude << " altitude:" << degrees.height;
    }

    box = computeInputsBox(inputs, srs);
    LOG(INFO) << std::setprecision(7) << "(" << box.xMin() << "," << box.xMax() << "),(" << box.yMin() << ","
              << box.yMax() << "),(" << box.zMin() << "," << box.zMax() << ")";
    // A given minLevel is kept. Only a missing one is derived from the box.
    if (minLevel < 1) {
        // An empty (or non-finite) box has no level: 32 would tile nothing sensible.
        if (!finiteBox(box)) {
            LOG(ERROR) << "inputs box in the index frame not valid";
            return false;
        }
        minLevel = levelOfBox(box);
    }
    // maxLevel never ends below minLevel, whether either was given or derived.
    maxLevel = std::max(minLevel, maxLevel);
    warnRaisedMaxLevel(givenMaxLevel, maxLevel);
    return complete();
}

}  // namespace PELK
