#pragma once
// Positions read in double precision, kept in a model's single-precision meshes: relative to an
// origin near the model, which the matrix of the node holding the meshes carries in double.
#include <memory>
#include <vector>

#include <osg/Vec3d>

namespace PELK {

class Mesh;
class ModelNode;

// Coordinates within this distance of the reader's own origin are kept as they are written: single
// precision spaces them at most 2^-10 m (about 1 mm) apart.
constexpr double kLocalCoordinateReach = 8192.0;

// Whether single precision holds the position: every coordinate finite and within its range.
bool fitsSinglePrecision(const osg::Vec3d& position);

// The origin `used` positions are kept relative to: their median in whole metres where it lies
// farther than kLocalCoordinateReach from 0,0,0 on some axis, and every position fits single
// precision relative to it; otherwise 0,0,0. Unlike their box's centre, the median is not moved by
// a few stray vertices far from the rest.
osg::Vec3d localOrigin(std::vector<osg::Vec3d> used);

// A mesh of `node` and its positions as read, one per vertex.
struct ReadPositions {
    std::shared_ptr<Mesh> mesh;
    std::vector<osg::Vec3d> positions;
};

// Sets the meshes' vertices from their positions, relative to localOrigin of the positions their
// triangles use, and makes the node's matrix the translation to that origin. A position single
// precision cannot hold (relative to the origin) places no origin and becomes an infinite vertex,
// as reading it in single precision makes it.
void keepPositions(ModelNode& node, const std::vector<ReadPositions>& meshes);

}  // namespace PELK
