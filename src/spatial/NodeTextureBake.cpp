#include "spatial/NodeTextureBake.h"

#include "bake/MeshGenerateTexture.h"

namespace PELK {

bool bakeNodeTexture(Mesh& mesh, BakeRequest& request) {
    TextureGenOptions options;
    options.source = request.source;
    options.texelsPerUnit = request.texelsPerUnit;
    options.size = request.size;
    options.cpuRender = false;
    // The texels around every chart follow the screen pixel the tile is drawn at (chartPadding).
    options.padding = 0;
    options.viewerPixel = request.viewerPixel;
    options.debugDump = false;
    options.maxPixels = 0;
    options.maxSide = request.maxSide > 0 ? uint32_t(request.maxSide) : 0;
    options.rgb = request.rgb;
    options.label = request.label;
    const bool baked = meshGenerateTexture(mesh, options);
    request.texelsPerUnit = options.texelsPerUnit;
    return baked;
}

}  // namespace PELK
