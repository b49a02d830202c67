/*
 * Pins down the conventions of PELK's Matrixd, Matrixf and Quat with worked cases. It covers
 * row-vector products and their order, float and 4-vector variants, inverse, the OpenGL-style
 * perspective and look-at, and decomposition into translation, rotation and scale, where a mirror
 * shows as an odd number of negative scales. `expectNear` compares vectors by Euclidean distance,
 * and `negativeCount` counts the negative scale axes.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <osg/Vec4d>
#include <osg/Vec4f>

#include "platform/tiles/Matrix.h"

using PELK::Matrixd;
using PELK::Matrixf;
using PELK::Quat;

namespace {

const double kPi = 3.14159265358979323846;

// The default tolerance is an absolute distance of 1e-12, tight enough for exact small-integer
// cases.
void expectNear(const osg::Vec3d& actual, const osg::Vec3d& expected, double tolerance = 1e-12) {
    EXPECT_LE((actual - expected).length(), tolerance)
        << "got (" << actual.x() << ", " << actual.y() << ", " << actual.z() << ") expected (" << expected.x()
        << ", " << expected.y() << ", " << expected.z() << ")";
}

int negativeCount(const osg::Vec3d& scale) {
    return (scale.x() < 0) + (scale.y() < 0) + (scale.z() < 0);
}

}  // namespace

// The conventions the pipeline is written against: row vectors, preMult(v) = v*M, and in A*B
// the left matrix applies first.
TEST(Matrix, RowVectorSemantics) {
    struct Case {
        const char* what;
        Matrixd m;
        osg::Vec3d in, out;
    };
    const Matrixd translate = Matrixd::translate(1, 2, 3);
    const Matrixd scale = Matrixd::scale(2, 2, 2);
    // Worked numbers: translate * scale applied to (1,1,1) translates first to (2,3,4), then
    // doubles it to (4,6,8). scale * translate doubles first to (2,2,2), then adds (1,2,3) to give
    // (3,4,5).
    const Case cases[] = {
        {"translate then scale", translate * scale, {1, 1, 1}, {4, 6, 8}},
        {"scale then translate", scale * translate, {1, 1, 1}, {3, 4, 5}},
        {"right-handed rotation about z", Matrixd::rotate(kPi / 2, 0, 0, 1), {1, 0, 0}, {0, 1, 0}},
        {"rotation then translation", Matrixd::rotate(kPi / 2, 0, 0, 1) * translate, {1, 0, 0}, {1, 3, 3}},
        {"rows are the axis images", Matrixd(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1), {1, 2, 3},
         {5 - 2, 6 + 1, 7 + 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expectNear(c.m.preMult(c.in), c.out);
        // Writing the vector on the left of the matrix must give the same result as preMult.
        expectNear(c.in * c.m, c.out);
        const osg::Vec3f f = c.m.preMult(osg::Vec3f(c.in));
        // The float path only agrees to about single precision, hence the 1e-5 tolerance.
        expectNear(osg::Vec3d(f), c.out, 1e-5);
        const osg::Vec4d v4 = c.m.preMult(osg::Vec4d(c.in, 1.0));
        expectNear(osg::Vec3d(v4.x(), v4.y(), v4.z()), c.out);
        // An affine matrix has last column (0,0,0,1), so w comes out exactly 1 and no division is
        // needed.
        EXPECT_EQ(v4.w(), 1.0);
        // The inverse must take each output back to its input, whatever the order in which the
        // parts were composed.
        expectNear(Matrixd::inverse(c.m).preMult(c.out), c.in, 1e-12);
    }
    // transform3x3 drops the translation.
    expectNear(Matrixd::transform3x3(osg::Vec3d(1, 1, 1), translate * scale), osg::Vec3d(2, 2, 2));
    // setTrans writes row 3.
    Matrixd m;
    EXPECT_TRUE(m.isIdentity());
    m.setTrans(7, 8, 9);
    EXPECT_EQ(m(3, 0), 7);
    EXPECT_EQ(m(3, 2), 9);
    // A float copy keeps the values.
    const Matrixf f(translate * scale);
    // Row 3 holds the translation after scaling: y = 2 * 2 = 4. The diagonal keeps the scale of 2.
    EXPECT_FLOAT_EQ(f(3, 1), 4.0f);
    EXPECT_FLOAT_EQ(f(1, 1), 2.0f);
}

// OpenGL's perspective: eye space looks down -z; normalised depth -1 at near, +1 at far.
TEST(Matrix, PerspectiveAndLookAt) {
    // Arguments are fovy 90 degrees, aspect 2, near 1, far 100.
    const Matrixd projection = Matrixd::perspective(90.0, 2.0, 1.0, 100.0);
    auto ndc = [&](const osg::Vec3d& eye) {
        const osg::Vec4d clip = projection.preMult(osg::Vec4d(eye, 1.0));
        return osg::Vec3d(clip.x(), clip.y(), clip.z()) / clip.w();
    };
    expectNear(ndc({0, 0, -1}), {0, 0, -1});
    expectNear(ndc({0, 0, -100}), {0, 0, 1}, 1e-12);
    // At depth 10 with fovy 90, the half-height of the view is 10, so y = 5 maps to 0.5. Aspect 2
    // makes the half-width 20, so x = 10 also maps to 0.5.
    expectNear(ndc({10, 5, -10}), {0.5, 0.5, ndc({0, 0, -10}).z()});  // fovy 90, aspect 2

    Matrixd made;
    made.makePerspective(90.0, 2.0, 1.0, 100.0);
    // The in-place builder must match the static factory exactly, not just approximately.
    EXPECT_EQ(made, projection);

    const Matrixd view = Matrixd::lookAt(osg::Vec3d(0, 0, 10), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0));
    // The eye sits at z = 10 looking at the origin, so the world origin lies 10 units down the
    // eye's -z axis.
    expectNear(view.preMult(osg::Vec3d(0, 0, 0)), {0, 0, -10});
    expectNear(view.preMult(osg::Vec3d(1, 2, 0)), {1, 2, -10});
}

// decompose: translation, rotation, scale; a mirror shows as an odd number of negative scales,
// a rotation by 180 degrees (two negative axes) as an even number.
TEST(Matrix, DecomposeShowsMirrors) {
    struct Case {
        const char* what;
        Matrixd m;
        bool mirrored;
    };
    const Matrixd turn = Matrixd::rotate(0.7, osg::Vec3d(1, 2, 3));
    const Matrixd move = Matrixd::translate(10, -20, 30);
    const Case cases[] = {
        {"identity", Matrixd(), false},
        {"scale", Matrixd::scale(2, 3, 4) * turn * move, false},
        {"mirror x", Matrixd::scale(-1, 1, 1), true},
        {"mirror y, scaled, turned, moved", Matrixd::scale(2, -3, 4) * turn * move, true},
        {"two mirrors", Matrixd::scale(-1, -1, 1) * turn, false},
        {"three mirrors", Matrixd::scale(-2, -2, -2) * move, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        osg::Vec3d translation, scale;
        Quat rotation, scaleOrientation;
        c.m.decompose(translation, rotation, scale, scaleOrientation);
        // Only the parity of the negative scales is checked, because decompose may show a rotation
        // by 180 degrees as two negative axes.
        EXPECT_EQ(negativeCount(scale) % 2 == 1, c.mirrored);
        expectNear(translation, c.m.getTrans());
        // The parts put together again give the matrix back.
        const Matrixd rebuilt = Matrixd::rotate(scaleOrientation.inverse()) * Matrixd::scale(scale) *
                                Matrixd::rotate(scaleOrientation) * Matrixd::rotate(rotation) *
                                Matrixd::translate(translation);
        const osg::Vec3d probe(0.3, -1.7, 2.9);
        // The parts are rebuilt in row-vector order: undo the scale orientation, scale, redo it,
        // rotate, translate. The rebuilt matrix is compared with the original through the image of
        // one probe point.
        expectNear(rebuilt.preMult(probe), c.m.preMult(probe), 1e-9);
    }
}
