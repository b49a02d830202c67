/*
 * Builds references backed by PROJ for any text that PROJ reads as an Earth-tied CRS. create opens
 * a private context with networking off, promotes 2D CRSs to 3D and derives one operation to
 * EPSG:4978 with axes normalised for display. A geocentric CRS becomes a SpatialReferenceMatrix
 * read off four probed points. Other CRSs become SpatialReferenceProj, which adds its origin
 * before the forward transform, subtracts it after the inverse and estimates derivatives by
 * central differences. All transforms go through Impl::transform, which holds a mutex around each
 * PROJ call on the shared context and operation.
 */
#include "platform/tiles/SpatialReferenceProj.h"

#include <cmath>
#include <mutex>
#include <vector>

#include <glog/logging.h>
#include <proj.h>
#include <proj_experimental.h>

#include "platform/tiles/SpatialReferenceMatrix.h"

namespace PELK {

namespace {

// The target of every operation built here.
const char kEarthCentred[] = "EPSG:4978";
// Central-difference steps: about a metre either way, far above PROJ's rounding, far below the
// curvature of any projection.
constexpr double kLinearStep = 1.0;
// In degrees: 1e-5 of a degree is about 111 km x 1e-5, roughly 1.1 m at the equator, so it matches
// kLinearStep.
constexpr double kAngularStep = 1e-5;
// Probe distance when reading the matrix of a geocentric reference (exactly affine).
constexpr double kProbe = 1000.0;

// Owning pointers make every early return in create release the PROJ objects it made.
struct PjDeleter {
    void operator()(PJ* pj) const { proj_destroy(pj); }
};
using PjPtr = std::unique_ptr<PJ, PjDeleter>;

struct ContextDeleter {
    void operator()(PJ_CONTEXT* ctx) const { proj_context_destroy(ctx); }
};
using ContextPtr = std::unique_ptr<PJ_CONTEXT, ContextDeleter>;

// PROJ strings describe an operation unless they say they are a CRS.
std::string asCrsDefinition(const std::string& text) {
    // Needs non-empty text, which create checks first. For example, "+proj=utm +zone=33" becomes
    // "+proj=utm +zone=33 +type=crs".
    const bool projString = text[0] == '+' || text.compare(0, 5, "proj=") == 0;
    if (projString && text.find("type=crs") == std::string::npos) return text + " +type=crs";
    return text;
}

bool isAngular(PJ_CONTEXT* ctx, const PJ* crs) {
    switch (proj_get_type(crs)) {
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
        return true;
    case PJ_TYPE_COMPOUND_CRS: {
        // Sub-CRS 0 of a compound CRS is taken as the horizontal part and judged recursively.
        PjPtr horizontal(proj_crs_get_sub_crs(ctx, crs, 0));
        return horizontal && isAngular(ctx, horizontal.get());
    }
    case PJ_TYPE_BOUND_CRS: {
        // A bound CRS is judged by its source CRS.
        PjPtr base(proj_get_source_crs(ctx, crs));
        return base && isAngular(ctx, base.get());
    }
    default:
        return false;
    }
}

bool allFinite(const osg::Vec3d* points, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(points[i].x()) || !std::isfinite(points[i].y()) || !std::isfinite(points[i].z())) {
            return false;
        }
    }
    return true;
}

bool finiteMatrix(const Matrixd& m) {
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(m.ptr()[i])) return false;
    }
    return true;
}

}  // namespace

// The strides below treat consecutive points as interleaved x, y, z doubles.
static_assert(sizeof(osg::Vec3d) == 3 * sizeof(double), "points are handed to PROJ as strided doubles");

struct SpatialReferenceProj::Impl {
    ContextPtr context;
    PjPtr operation;  // reference -> Earth-centred, axes in east/north/up order
    std::mutex mutex;

    void transform(osg::Vec3d* points, std::size_t count, PJ_DIRECTION direction) {
        const std::size_t stride = sizeof(osg::Vec3d);
        std::lock_guard<std::mutex> lock(mutex);
        // Transforms in place: each coordinate array steps one Vec3d at a time, and no time
        // coordinate is passed.
        proj_trans_generic(operation.get(), direction, &points[0].x(), stride, count, &points[0].y(), stride,
                           count, &points[0].z(), stride, count, nullptr, 0, 0);
    }
};

std::shared_ptr<SpatialReference> SpatialReferenceProj::create(const std::string& definition,
                                                               const osg::Vec3d& origin) {
    if (definition.empty()) return nullptr;
    ContextPtr ctx(proj_context_create());
    if (!ctx) return nullptr;
    // Silences PROJ's own logging and turns off network fetches for this context only.
    proj_log_level(ctx.get(), PJ_LOG_NONE);
    proj_context_set_enable_network(ctx.get(), 0);

    PjPtr crs(proj_create(ctx.get(), asCrsDefinition(definition).c_str()));
    // proj_create also accepts texts that describe operations, so the result must be checked to be
    // a CRS.
    if (!crs || !proj_is_crs(crs.get())) {
        LOG(ERROR) << "PROJ does not know the reference:" << definition;
        return nullptr;
    }
    const PJ_TYPE type = proj_get_type(crs.get());
    switch (type) {
    case PJ_TYPE_GEOCENTRIC_CRS:
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
    case PJ_TYPE_PROJECTED_CRS:
    case PJ_TYPE_COMPOUND_CRS:
    case PJ_TYPE_BOUND_CRS:
        break;
    default:
        LOG(ERROR) << "reference is not tied to the Earth:" << definition;
        return nullptr;
    }
    // A 2D reference takes z as ellipsoidal height instead of dropping it.
    if (type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_PROJECTED_CRS || type == PJ_TYPE_BOUND_CRS) {
        PjPtr promoted(proj_crs_promote_to_3D(ctx.get(), nullptr, crs.get()));
        if (promoted) crs = std::move(promoted);
    }

    PjPtr earth(proj_create(ctx.get(), kEarthCentred));
    PjPtr raw(earth ? proj_create_crs_to_crs_from_pj(ctx.get(), crs.get(), earth.get(), nullptr, nullptr) : nullptr);
    // The normalised operation takes longitude before latitude, the axis order the header
    // documents.
    PjPtr operation(raw ? proj_normalize_for_visualization(ctx.get(), raw.get()) : nullptr);
    if (!operation) {
        LOG(ERROR) << "no PROJ operation to the Earth-centred frame:" << definition << " "
                   << proj_context_errno_string(ctx.get(), proj_context_errno(ctx.get()));
        return nullptr;
    }

    auto impl = std::make_unique<Impl>();
    impl->context = std::move(ctx);
    impl->operation = std::move(operation);

    // A matrix reference has no separate origin, so the origin is built into the probe points and
    // thus into the translation row.
    if (type == PJ_TYPE_GEOCENTRIC_CRS) {
        // Geocentric frames differ from WGS84 by a similarity at most: read it off four points.
        osg::Vec3d p[4] = {origin, origin + osg::Vec3d(kProbe, 0, 0), origin + osg::Vec3d(0, kProbe, 0),
                           origin + osg::Vec3d(0, 0, kProbe)};
        impl->transform(p, 4, PJ_FWD);
        if (!allFinite(p, 4)) {
            LOG(ERROR) << "geocentric reference does not transform:" << definition;
            return nullptr;
        }
        // Each row is the Earth-centred change per local metre along one axis, taken over 1000 m.
        const osg::Vec3d x = (p[1] - p[0]) / kProbe, y = (p[2] - p[0]) / kProbe, z = (p[3] - p[0]) / kProbe;
        return std::make_shared<SpatialReferenceMatrix>(Matrixd(x.x(), x.y(), x.z(), 0.0, y.x(), y.y(), y.z(), 0.0,
                                                                z.x(), z.y(), z.z(), 0.0, p[0].x(), p[0].y(),
                                                                p[0].z(), 1.0));
    }

    // The difference step is set in the CRS's own units: degrees for angular CRSs, metres
    // otherwise.
    const double step = isAngular(impl->context.get(), crs.get()) ? kAngularStep : kLinearStep;
    std::shared_ptr<SpatialReferenceProj> reference(new SpatialReferenceProj(std::move(impl), origin, step));
    // jacobian at local zero (the origin) plus the origin's Earth-centred position gives the
    // tangent matrix the header describes.
    Matrixd tangent = reference->jacobian(osg::Vec3d());
    const osg::Vec3d centre = reference->localToEarth(osg::Vec3d());
    tangent.setTrans(centre);
    if (finiteMatrix(tangent)) {
        reference->matrix = tangent;
    } else {
        LOG(WARNING) << "reference origin outside its domain, no tangent matrix:" << definition;
    }
    return reference;
}

SpatialReferenceProj::SpatialReferenceProj(std::unique_ptr<Impl> impl, const osg::Vec3d& origin, double step)
    : impl_(std::move(impl)), origin_(origin), step_(step) {}

SpatialReferenceProj::~SpatialReferenceProj() = default;

void SpatialReferenceProj::toEarth(osg::Vec3d* points, std::size_t count) const {
    // Local points are relative to the origin, while PROJ expects full coordinates.
    for (std::size_t i = 0; i < count; ++i) points[i] += origin_;
    impl_->transform(points, count, PJ_FWD);
    // Failed points are left as PROJ returned them; only the first ten batches with failures are
    // logged.
    if (!allFinite(points, count)) {
        LOG_FIRST_N(ERROR, 10) << "points outside the reference's domain";
    }
}

void SpatialReferenceProj::fromEarth(osg::Vec3d* points, std::size_t count) const {
    impl_->transform(points, count, PJ_INV);
    if (!allFinite(points, count)) {
        LOG_FIRST_N(ERROR, 10) << "points outside the reference's domain";
    }
    // Subtracted after the inverse transform so the results are local again.
    for (std::size_t i = 0; i < count; ++i) points[i] -= origin_;
}

void SpatialReferenceProj::derivatives(const osg::Vec3d* locals, std::size_t count, Matrixd* out) const {
    // Six neighbours per point, all in one batch.
    std::vector<osg::Vec3d> probes;
    // For point i along axis a, the +step probe sits at i*6+2a and the -step probe at i*6+2a+1.
    probes.reserve(count * 6);
    for (std::size_t i = 0; i < count; ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            osg::Vec3d offset;
            offset[axis] = step_;
            probes.push_back(locals[i] + offset);
            probes.push_back(locals[i] - offset);
        }
    }
    // toEarth adds the origin, so the probes stay in local coordinates here.
    toEarth(probes.data(), probes.size());
    for (std::size_t i = 0; i < count; ++i) {
        Matrixd& j = out[i];
        // Identity leaves the fourth row and column unchanged, so the result carries no
        // translation.
        j.makeIdentity();
        for (int axis = 0; axis < 3; ++axis) {
            // Central difference (f(x+h) - f(x-h)) / 2h, stored as row `axis`, following the
            // header's convention that a row is the Earth-centred change per unit along one local
            // axis.
            const osg::Vec3d d = (probes[i * 6 + axis * 2] - probes[i * 6 + axis * 2 + 1]) / (2.0 * step_);
            j(axis, 0) = d.x();
            j(axis, 1) = d.y();
            j(axis, 2) = d.z();
        }
    }
}

}  // namespace PELK
