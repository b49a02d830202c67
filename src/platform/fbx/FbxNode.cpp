#include "platform/fbx/FbxNode.h"

namespace PELK {
namespace Fbx {

// Parent transforms multiply on the right, as row vectors need: N under P under root R gives N * P
// * R.
Matrixd Node::evaluateGlobalTransform() const {
    Matrixd global = localTransform;
    for (const Node* n = parent; n; n = n->parent) global = global * n->localTransform;
    return global;
}

}  // namespace Fbx
}  // namespace PELK
