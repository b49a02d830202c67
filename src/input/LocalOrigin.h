#pragma once
// Positions read in double precision, kept in a model's single-precision meshes: relative to an
// origin near the model, which the matrix of the node holding the meshes carries in double.
#include <memory>
#include <vector>

#include <osg/BoundingBox>
#include <osg/Vec3d>

namespace PELK {

class Mesh;
class ModelNode;

// Coordinates within this distance of the reader's own origin are kept as they are written: single
// precision spaces them at most 2^-10 m (about 1 mm) apart.
constexpr double kLocalCoordinateReach = 8192.0;

// Whether single precision holds the position: every coordinate finite and within its range.
bool fitsSinglePrecision(const osg::Vec3d& position);

// The origin positions spanning `box` are kept relative to: 0,0,0 while the box lies within
// kLocalCoordinateReach of it on every axis, otherwise the box's centre in whole metres.
osg::Vec3d localOrigin(const osg::BoundingBoxd& box);

// A mesh of `node` and its positions as read, one per vertex.
struct ReadPositions {
    std::shared_ptr<Mesh> mesh;
    std::vector<osg::Vec3d> positions;
};

// Sets the meshes' vertices from their positions, relative to localOrigin of the positions their
// triangles use, and makes the node's matrix the translation to that origin. A position single
// precision cannot hold places no origin and becomes an infinite vertex, as reading it in single
// precision makes it.
void keepPositions(ModelNode& node, const std::vector<ReadPositions>& meshes);

}  // namespace PELK
