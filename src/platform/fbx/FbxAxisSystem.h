#pragma once
#include <string>

#include "platform/tiles/Matrix.h"

namespace PELK {
namespace Fbx {

// The orientation of a scene's coordinates: which axis points up, which to the front and which to
// the side ("coord"), each with its sign, as an FBX file's global settings state them.
struct AxisSystem {
    enum Axis { X = 0, Y = 1, Z = 2 };

    int up = Y;
    int upSign = 1;
    int front = Z;
    int frontSign = 1;
    int coord = X;
    int coordSign = 1;

    // Z up, front -Y, X to the side: right-handed, as 3ds Max and 3D Tiles content expect.
    static AxisSystem zUpRightHanded();

    // Three different axes with signs of +1 or -1.
    bool valid() const;
    bool rightHanded() const;
    bool operator==(const AxisSystem& other) const;
    bool operator!=(const AxisSystem& other) const { return !(*this == other); }

    // The matrix (row vectors) that takes coordinates of this system to those of target: up to
    // up, front to front, side to side. A change of handedness makes it a reflection.
    Matrixd conversionTo(const AxisSystem& target) const;

    // A valid system with this one's up axis: front and side follow from the target's by the
    // shortest rotation of the target's up onto this up. For files whose front or side entries
    // are missing or contradict the up axis.
    AxisSystem completedFromUp(const AxisSystem& target) const;

    std::string describe() const;
};

}  // namespace Fbx
}  // namespace PELK
