#pragma once
#include <osg/Vec3d>

#include "core/Mesh.h"
#include "platform/tiles/Matrix.h"
#include "render/SoftRenderTarget.h"

namespace PELK {

// Whether a triangle with that face normal and first corner (mesh space) faces away from the
// target's camera eye, brought into mesh space by the inverse node matrix; edge-on counts as away.
bool isBackFacing(const SoftRenderTarget& target, const osg::Vec3d& faceNormal, const osg::Vec3d& firstCorner,
                  const Matrixd& inverseNodeMatrix);

// Draws every front-facing triangle of the mesh under the node matrix into the target, with the
// result of drawing them one after another in index order (per pixel the nearest fragment, the
// lowest triangle index among equal depths) on any number of threads. Needs one face normal per
// triangle; triangles without one, or with an index out of range, are skipped.
void drawMeshPointCloudShader(SoftRenderTarget& target, const Mesh& mesh, const Matrixd& nodeMatrix);

}  // namespace PELK
