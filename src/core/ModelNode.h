#pragma once
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <osg/BoundingBox>

#include "core/Mesh.h"
#include "platform/tiles/Matrix.h"

namespace PELK {

// A node of a model's tree. Its matrix maps its own meshes to model coordinates; the matrices of
// its ancestors do not apply to them.
class ModelNode {
public:
    // The box of the subtree: this node's meshes through its matrix, merged with the children's
    // boxes (each through the child's own matrix only).
    osg::BoundingBoxd computeBound();

    std::string name;  // local code page
    std::string id;    // object id of the node's cached record
    Matrixd matrix;    // identity
    std::vector<std::shared_ptr<Mesh>> meshes;
    std::list<std::shared_ptr<ModelNode>> children;
};

}  // namespace PELK
