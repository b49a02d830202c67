#pragma once
// Matrix and quaternion types of the tiles library. OpenSceneGraph's types have the row-vector
// convention the system relies on: preMult(v) is v*M, and in A*B the matrix A applies first.
#include <osg/Matrixd>
#include <osg/Matrixf>
#include <osg/Quat>

namespace PELK {
using Matrixd = osg::Matrixd;
using Matrixf = osg::Matrixf;
using Quat = osg::Quat;
}  // namespace PELK
