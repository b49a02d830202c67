#include "spatial/NodeTextureBake.h"

#include <glog/logging.h>

namespace PELK {

bool bakeNodeTexture(Mesh& mesh, BakeRequest& request) {
    static bool logged = false;
    if (!logged) LOG(WARNING) << "texture bake not available: nodes get no textured results";
    logged = true;
    return false;
}

}  // namespace PELK
