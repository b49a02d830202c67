/*
 * Checks isoEdgeRoot, which finds where an edge's fitted values cross an iso value. A case table
 * covers the status and the exact warning or error text for each case, and a sine curve shows that
 * a fit using end derivatives lands nearer the true crossing than the straight line.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ReportedLines.h"
#include "recon/IsoEdgeRoot.h"

namespace PELK {
namespace {

struct RootCase {
    const char* name;
    IsoEdgeFit fit;
    float iso;
    double root;
    IsoRootStatus status;
};

TEST(IsoEdgeRoot, CaseTable) {
    // Each fit lists the end values, the end derivatives and whether those derivatives are used;
    // the linear case gives (0.25 - 0) / (1 - 0) = 0.25.
    const RootCase cases[] = {
        {"linear", {0.f, 1.f, 0, 0, false}, 0.25f, 0.25, IsoRootStatus::Ok},
        {"linear data fitted exactly", {0.f, 1.f, 1.f, 1.f, true}, 0.25f, 0.25, IsoRootStatus::Ok},
        // P(t) = t^2: derivatives 0 and 2 at the ends; the crossing of 0.25 lies at 0.5.
        {"quadratic", {0.f, 1.f, 0.f, 2.f, true}, 0.25f, 0.5, IsoRootStatus::Ok},
        // Opposite end slopes leave the fit undefined: the linear root is taken.
        {"mean slope 0, linear fallback", {0.f, 1.f, -1.f, 1.f, true}, 0.5f, 0.5, IsoRootStatus::Ok},
        {"clamped linear root", {0.f, 1.f, 0, 0, false}, 1.5f, 1.0, IsoRootStatus::Clamped},
        {"equal ends", {0.5f, 0.5f, 0, 0, false}, 0.5f, -1, IsoRootStatus::NotACrossing},
    };
    for (const RootCase& c : cases) {
        double root = -1;
        ReconErrors errors;
        const IsoRootStatus status = isoEdgeRoot(c.fit, c.iso, root, errors);
        const std::string err = vantrel_test::takeReported(errors);
        EXPECT_EQ(status, c.status) << c.name;
        // A case that is not a crossing has no root to compare.
        if (status != IsoRootStatus::NotACrossing) {
            EXPECT_NEAR(root, c.root, 1e-6) << c.name;
        }
        if (status == IsoRootStatus::Clamped)
            EXPECT_EQ(err, "[WARNING] Bad average root: 1.500000\n\t(0.000000 1.000000) (1.500000)\n");
        else if (status == IsoRootStatus::NotACrossing)
            EXPECT_EQ(err, "[ERROR] Not a zero-crossing root: 0.5 0.5\n");
        else
            EXPECT_EQ(err, "") << c.name;
    }
}

TEST(IsoEdgeRoot, FitTracksASmoothFunctionBetterThanTheLine) {
    // f(t) = sin(t) - 0.3 on [0, 1.2], mapped to the unit edge.
    const double length = 1.2;
    // Derivatives are scaled by the length because the edge parameter is t / 1.2. The exact
    // crossing is asin(0.3) / 1.2 ≈ 0.254, while the line from sin 0 to sin 1.2 ≈ 0.932 crosses at
    // 0.3 / 0.932 ≈ 0.322.
    IsoEdgeFit fit{float(std::sin(0.0)), float(std::sin(length)), float(std::cos(0.0) * length),
                   float(std::cos(length) * length), true};
    double fitted = 0, linear = 0;
    ReconErrors errors;
    ASSERT_EQ(isoEdgeRoot(fit, 0.3f, fitted, errors), IsoRootStatus::Ok);
    fit.hasGradients = false;
    ASSERT_EQ(isoEdgeRoot(fit, 0.3f, linear, errors), IsoRootStatus::Ok);
    const double exact = std::asin(0.3) / length;
    EXPECT_LT(std::fabs(fitted - exact), std::fabs(linear - exact));
}

}  // namespace
}  // namespace PELK
