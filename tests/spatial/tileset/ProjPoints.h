/*
 * Wraps one PROJ transformation for the tests: the constructor builds it from two reference
 * strings in its own context, ok() tells whether one was found, and the call operator moves a
 * point forward through it.
 */
#pragma once
// PROJ between two references, the source promoted to 3D (ellipsoidal heights), in the
// longitude-first order of visualisation.
#include <proj.h>
#include <proj_experimental.h>

#include <osg/Vec3d>

namespace vantrel_test {

class ProjPoints {
public:
    ProjPoints(const char* source, const char* target) {
        context_ = proj_context_create();
        PJ* from = proj_create(context_, source);
        PJ* from3d = proj_crs_promote_to_3D(context_, nullptr, from);
        PJ* to = proj_create(context_, target);
        PJ* raw = proj_create_crs_to_crs_from_pj(context_, from3d, to, nullptr, nullptr);
        // Normalising puts longitude or easting first; without an operation op_ stays null and
        // ok() returns false.
        op_ = raw ? proj_normalize_for_visualization(context_, raw) : nullptr;
        proj_destroy(raw);
        proj_destroy(to);
        proj_destroy(from3d);
        proj_destroy(from);
    }
    ~ProjPoints() {
        proj_destroy(op_);
        proj_context_destroy(context_);
    }
    // The destructor frees op_ and context_, so a copy would free them twice.
    ProjPoints(const ProjPoints&) = delete;
    ProjPoints& operator=(const ProjPoints&) = delete;

    bool ok() const { return op_ != nullptr; }
    osg::Vec3d operator()(const osg::Vec3d& p) const {
        const PJ_COORD out = proj_trans(op_, PJ_FWD, proj_coord(p.x(), p.y(), p.z(), 0));
        return osg::Vec3d(out.xyz.x, out.xyz.y, out.xyz.z);
    }

private:
    PJ_CONTEXT* context_ = nullptr;
    PJ* op_ = nullptr;
};

}  // namespace vantrel_test
