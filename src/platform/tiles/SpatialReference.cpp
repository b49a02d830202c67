/*
 * Parses reference and origin texts and builds SpatialReference objects. create trims the text and
 * parses the origin. It then hands both to createFrom, which builds an exact east-north-up matrix
 * reference for "ENU:lat,lon" and passes any other non-empty text to the PROJ-backed reference.
 * Numbers are accepted only in plain decimal form: strtod must stop exactly where decimalLength
 * says a decimal ends. enuNumberProblem and enuRangeProblem rebuild the reasons createFrom logs.
 * The non-virtual point and Jacobian wrappers route single points and vectors into the virtual
 * batch calls.
 */
#include "platform/tiles/SpatialReference.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include <glog/logging.h>

#include "platform/tiles/Cartesian3.h"
#include "platform/tiles/SpatialReferenceMatrix.h"
#include "platform/tiles/SpatialReferenceProj.h"

namespace PELK {

namespace {

// Matched case-insensitively by startsWithNoCase, which upper-cases only the text, so the prefix
// must be upper case; sizeof(kEnuPrefix) - 1 is its length, 4.
const char kEnuPrefix[] = "ENU:";

std::string trim(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    // An all-blank text gives an empty string.
    return text.substr(begin, end - begin);
}

// The length of the decimal number at p: a sign, digits with at most one point, an exponent.
// 0 when none starts there. strtod also takes hexadecimal ("0x30" is 48), "inf" and "nan".
std::size_t decimalLength(const char* p) {
    // `digits` counts digits on both sides of the point, so "." or "-" alone gives 0, while
    // "12.5e3" gives 6.
    std::size_t n = 0, digits = 0;
    if (p[n] == '+' || p[n] == '-') ++n;
    while (std::isdigit(static_cast<unsigned char>(p[n]))) ++n, ++digits;
    if (p[n] == '.') {
        ++n;
        while (std::isdigit(static_cast<unsigned char>(p[n]))) ++n, ++digits;
    }
    if (digits == 0) return 0;
    // The exponent counts only when a digit follows its optional sign, as with strtod: "1e" gives
    // 1.
    if (p[n] == 'e' || p[n] == 'E') {
        std::size_t e = n + 1;
        if (p[e] == '+' || p[e] == '-') ++e;
        if (std::isdigit(static_cast<unsigned char>(p[e]))) {
            while (std::isdigit(static_cast<unsigned char>(p[e]))) ++e;
            n = e;
        }
    }
    return n;
}

// Exactly `count` finite decimal numbers separated by commas (blanks around them allowed).
bool parseNumbers(const std::string& text, std::size_t count, double* values) {
    const char* p = text.c_str();
    for (std::size_t i = 0; i < count; ++i) {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        char* end = nullptr;
        values[i] = std::strtod(p, &end);
        // A number is refused when strtod reads a different span from the decimal one, or reads
        // none. "0x30" is read whole by strtod but has decimal length 1, and "inf" has decimal
        // length 0. Overflow such as "1e999" yields an infinite value and is refused too.
        if (end == p || end != p + decimalLength(p) || !std::isfinite(values[i])) return false;
        p = end;
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        // A comma is required between numbers but not after the last one.
        if (i + 1 < count) {
            if (*p != ',') return false;
            ++p;
        }
    }
    // Any text left over fails, so "1,2,3,4" with count 3 stops at the fourth comma.
    return *p == '\0';
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
        if (i >= text.size() || std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// The numbers of a comma-separated text as written, blanks around them cut.
std::string numberText(const std::string& numbers, std::size_t index) {
    std::size_t begin = 0;
    // Skips one comma per earlier number: for index 1 of "12 , 34" begin lands just after the
    // comma.
    for (std::size_t i = 0; i < index; ++i) begin = numbers.find(',', begin) + 1;
    // With no further comma the length is npos - begin, which takes the rest of the text.
    return trim(numbers.substr(begin, numbers.find(',', begin) - begin));
}

// The first of an ENU point's latitude and longitude that strtod reads but is not a decimal number
// ("latitude 0x30 not a decimal number"); empty when there is none.
std::string notDecimal(const std::string& numbers) {
    const char* names[] = {"latitude", "longitude"};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string number = numberText(numbers, i);
        char* end = nullptr;
        std::strtod(number.c_str(), &end);
        // Reports only a number that strtod reads whole but that is not in decimal form; empty
        // numbers and numbers strtod stops inside are left to the generic message.
        if (!number.empty() && end == number.c_str() + number.size() && decimalLength(number.c_str()) != number.size())
            return std::string(names[i]) + " " + number + " not a decimal number";
        // Without a comma there is no longitude to look at, so the loop stops after the latitude.
        if (numbers.find(',') == std::string::npos) break;
    }
    return {};
}

// Which of an ENU point's latitude and longitude lie outside their ranges, and whether swapping
// them would bring both in; empty when both are in range.
std::string rangeProblem(const std::string& numbers, double latitude, double longitude) {
    const bool latitudeOut = std::fabs(latitude) > 90.0;
    const bool longitudeOut = std::fabs(longitude) > 360.0;
    if (!latitudeOut && !longitudeOut) return {};
    const std::string lat = numberText(numbers, 0), lon = numberText(numbers, 1);
    std::string text;
    if (latitudeOut) text = "latitude " + lat + " outside -90..90";
    if (longitudeOut) text += (text.empty() ? "" : ", ") + std::string("longitude ") + lon + " outside -360..360";
    // For example, "ENU:120,30" has latitude 120 out of range. Since |30| <= 90 and |120| <= 360,
    // the text suggests "ENU:30,120".
    if (std::fabs(longitude) <= 90.0 && std::fabs(latitude) <= 360.0)
        text += "; the two numbers look swapped: \"ENU:lat,lon\" takes the latitude first, \"ENU:" + lon + "," + lat +
                "\"";
    return text;
}

}  // namespace

std::string SpatialReference::enuNumberProblem(const std::string& srs) {
    const std::string text = trim(srs);
    if (!startsWithNoCase(text, kEnuPrefix)) return {};
    return notDecimal(text.substr(sizeof(kEnuPrefix) - 1));
}

std::string SpatialReference::enuRangeProblem(const std::string& srs) {
    const std::string text = trim(srs);
    if (!startsWithNoCase(text, kEnuPrefix)) return {};
    const std::string numbers = text.substr(sizeof(kEnuPrefix) - 1);
    double latLon[2];
    // Text that does not parse as two numbers gets no range reason, matching createFrom, which
    // logs the number reason first.
    if (!parseNumbers(numbers, 2, latLon)) return {};
    return rangeProblem(numbers, latLon[0], latLon[1]);
}

const char SpatialReference::kAcceptedTexts[] =
    "accepted: \"EPSG:n\", \"ENU:lat,lon\" (two numbers, no height), WKT or PROJ strings";

bool SpatialReference::parseOrigin(const std::string& origin, osg::Vec3d& offset) {
    offset = osg::Vec3d();
    const std::string text = trim(origin);
    // offset.ptr() exposes x, y and z as three consecutive doubles for parseNumbers to fill.
    return text.empty() || parseNumbers(text, 3, offset.ptr());
}

std::shared_ptr<SpatialReference> SpatialReference::create(const std::string& srs, const std::string& origin) {
    osg::Vec3d offset;
    if (!parseOrigin(origin, offset)) {
        LOG(ERROR) << "SpatialReference origin invalid:" << origin;
        return nullptr;
    }
    const std::string text = trim(srs);
    // The untrimmed srs is passed along only so that log lines show the text as the caller wrote
    // it.
    std::shared_ptr<SpatialReference> reference = createFrom(text, offset, srs);
    if (reference) {
        // Set only on success and only here, so references built in any other way keep an empty
        // definition, and sameFrameAs never matches them by text.
        reference->definition_ = text;
        reference->origin_ = offset;
    }
    return reference;
}

std::shared_ptr<SpatialReference> SpatialReference::createFrom(const std::string& text, const osg::Vec3d& offset,
                                                               const std::string& srs) {
    if (startsWithNoCase(text, kEnuPrefix)) {
        double latLon[2];
        const std::string numbers = text.substr(sizeof(kEnuPrefix) - 1);
        if (!parseNumbers(numbers, 2, latLon)) {
            const std::string number = notDecimal(numbers);
            if (!number.empty())
                LOG(ERROR) << "SpatialReference create failed:" << srs << " (" << number << ")";
            else
                LOG(ERROR) << "SpatialReference create failed:" << srs << " (not a reference; " << kAcceptedTexts << ")";
            return nullptr;
        }
        const std::string outOfRange = rangeProblem(numbers, latLon[0], latLon[1]);
        if (!outOfRange.empty()) {
            LOG(ERROR) << "SpatialReference create failed:" << srs << " (" << outOfRange << ")";
            return nullptr;
        }
        // The text gives latitude first, but fromDegrees and eastNorthUp take longitude first, so
        // the two values are swapped here. The centre is at height 0.
        const Cesium::Cartesian3 centre = Cesium::Cartesian3::fromDegrees(latLon[1], latLon[0], 0.0);
        Matrixd enu = SpatialReferenceMatrix::eastNorthUp(latLon[1], latLon[0],
                                                          osg::Vec3d(centre.x, centre.y, centre.z));
        // Row-vector order: the translation applies first, so the origin is given in east-north-up
        // metres about the centre.
        return std::make_shared<SpatialReferenceMatrix>(Matrixd::translate(offset) * enu);
    }
    // Reached only for non-ENU text; an empty text is never passed to PROJ.
    if (text.empty()) {
        LOG(ERROR) << "SpatialReference create failed: empty reference (" << kAcceptedTexts << ")";
        return nullptr;
    }
    std::shared_ptr<SpatialReference> reference = SpatialReferenceProj::create(text, offset);
    if (!reference) LOG(ERROR) << "SpatialReference create failed:" << srs << " (not a reference; " << kAcceptedTexts << ")";
    return reference;
}

osg::Vec3d SpatialReference::localToEarth(const osg::Vec3d& local) const {
    osg::Vec3d p = local;
    toEarth(&p, 1);
    return p;
}

osg::Vec3d SpatialReference::earthToLocal(const osg::Vec3d& earth) const {
    osg::Vec3d p = earth;
    fromEarth(&p, 1);
    return p;
}

void SpatialReference::localToEarth(std::vector<osg::Vec3d>& points) const {
    // An empty vector is skipped, so a zero count never reaches the virtual batch call.
    if (!points.empty()) toEarth(points.data(), points.size());
}

void SpatialReference::earthToLocal(std::vector<osg::Vec3d>& points) const {
    if (!points.empty()) fromEarth(points.data(), points.size());
}

Matrixd SpatialReference::jacobian(const osg::Vec3d& local) const {
    Matrixd j;
    derivatives(&local, 1, &j);
    return j;
}

void SpatialReference::jacobians(const std::vector<osg::Vec3d>& locals, std::vector<Matrixd>& out) const {
    // Sized to match the input, even when there are no points.
    out.resize(locals.size());
    if (!locals.empty()) derivatives(locals.data(), locals.size(), out.data());
}

}  // namespace PELK
