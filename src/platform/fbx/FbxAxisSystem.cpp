/*
 * Implements AxisSystem's checks and conversions by turning each (axis, sign) pair into a unit
 * vector with axisVector and working on those vectors. conversionTo builds a row-vector matrix
 * from the three source vectors and the three target vectors. completedFromUp rotates a target
 * system's front and side onto a new up and snaps the results back to axes with axisOf. describe
 * prints the three pairs.
 */
#include "platform/fbx/FbxAxisSystem.h"

#include <cmath>
#include <sstream>

#include <osg/Vec3d>

namespace PELK {
namespace Fbx {

namespace {

// Unit vector along the given axis, pointing the sign's way: a sign below zero counts as -1 and
// any other as +1, so (2, -1) gives (0, 0, -1). The axis is not range-checked here.
osg::Vec3d axisVector(int axis, int sign) {
    osg::Vec3d v(0.0, 0.0, 0.0);
    v[axis] = sign < 0 ? -1.0 : 1.0;
    return v;
}

// The axis a unit vector lies on (within rounding) and its sign.
void axisOf(const osg::Vec3d& v, int& axis, int& sign) {
    // Picks the component of largest magnitude, keeping the first on a tie, so a rotated vector
    // such as (1e-16, -1, 0) snaps to axis 1 with sign -1.
    axis = 0;
    for (int i = 1; i < 3; ++i)
        if (std::fabs(v[i]) > std::fabs(v[axis])) axis = i;
    sign = v[axis] < 0.0 ? -1 : 1;
}

}  // namespace

AxisSystem AxisSystem::zUpRightHanded() {
    AxisSystem s;
    s.up = Z;
    s.upSign = 1;
    s.front = Y;
    s.frontSign = -1;
    s.coord = X;
    s.coordSign = 1;
    return s;
}

bool AxisSystem::valid() const {
    const auto axisOk = [](int a) { return a >= X && a <= Z; };
    const auto signOk = [](int s) { return s == 1 || s == -1; };
    return axisOk(up) && axisOk(front) && axisOk(coord) && up != front && up != coord && front != coord &&
           signOk(upSign) && signOk(frontSign) && signOk(coordSign);
}

bool AxisSystem::rightHanded() const {
    // Right-handed when side = up x front.
    const osg::Vec3d side = axisVector(up, upSign) ^ axisVector(front, frontSign);
    // The cross product of up and front is compared with the stored side by dot product. For
    // zUpRightHanded, +Z ^ -Y = +X matches the side +X, so the system is right-handed.
    return side * axisVector(coord, coordSign) > 0.0;
}

bool AxisSystem::operator==(const AxisSystem& o) const {
    return up == o.up && upSign == o.upSign && front == o.front && frontSign == o.frontSign && coord == o.coord &&
           coordSign == o.coordSign;
}

Matrixd AxisSystem::conversionTo(const AxisSystem& target) const {
    const osg::Vec3d source[3] = {axisVector(up, upSign), axisVector(front, frontSign), axisVector(coord, coordSign)};
    const osg::Vec3d mapped[3] = {axisVector(target.up, target.upSign), axisVector(target.front, target.frontSign),
                                  axisVector(target.coord, target.coordSign)};
    // For row vectors v' = v * M with M = sum of outer products source_i^T mapped_i: each source
    // direction goes to its mapped direction (the source directions are orthonormal).
    Matrixd m(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
    // Worked case: the default system (up +Y, front +Z, side +X) converted to zUpRightHanded gives
    // rows x=(1,0,0), y=(0,0,1), z=(0,-1,0), so the point (1,2,3) becomes (1,-3,2).
    for (int i = 0; i < 3; ++i)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m(r, c) += source[i][r] * mapped[i][c];
    return m;
}

AxisSystem AxisSystem::completedFromUp(const AxisSystem& target) const {
    AxisSystem s = target;
    // An up axis outside X..Z returns the target unchanged. Otherwise the up sign is normalised,
    // so any negative sign becomes -1.
    if (up < X || up > Z) return s;
    osg::Quat rotation;
    // The shortest rotation from the target's up onto this up. Front and side are rotated by it
    // and snapped back onto axes by axisOf. For example, zUpRightHanded completed onto up +Y turns
    // front -Y into +Z and keeps side +X.
    rotation.makeRotate(axisVector(target.up, target.upSign), axisVector(up, upSign < 0 ? -1 : 1));
    s.up = up;
    s.upSign = upSign < 0 ? -1 : 1;
    axisOf(rotation * axisVector(target.front, target.frontSign), s.front, s.frontSign);
    axisOf(rotation * axisVector(target.coord, target.coordSign), s.coord, s.coordSign);
    return s;
}

std::string AxisSystem::describe() const {
    static const char* names = "XYZ";
    const auto name = [](int axis, int sign) {
        std::string text(sign < 0 ? "-" : "+");
        // An axis out of range prints '?', so invalid systems can still be shown. zUpRightHanded
        // gives "up +Z front -Y side +X".
        text += (axis >= X && axis <= Z) ? names[axis] : '?';
        return text;
    };
    std::ostringstream out;
    out << "up " << name(up, upSign) << " front " << name(front, frontSign) << " side " << name(coord, coordSign);
    return out.str();
}

}  // namespace Fbx
}  // namespace PELK
