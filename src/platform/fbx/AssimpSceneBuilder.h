#pragma once
// Private to the FBX layer: turns assimp's reading of an FBX file into the layer's scene.
#include <memory>
#include <string>

namespace Assimp {
class Importer;
}

namespace PELK {
namespace Fbx {

class Scene;

// Fills the empty scene from the importer's scene (read without post-processing beyond
// validation). The scene keeps the importer until it has been triangulated. False with a reason
// when the importer holds no FBX scene.
bool buildSceneFromAssimp(std::unique_ptr<Assimp::Importer> importer, Scene& scene, std::string& error);

}  // namespace Fbx
}  // namespace PELK
