#include "spatial/NodeTextureBake.h"

#include "bake/MeshGenerateTexture.h"

namespace PELK {

bool bakeNodeTexture(Mesh& mesh, BakeRequest& request) {
    TextureGenOptions options;
    options.source = request.source;
    options.texelsPerUnit = request.texelsPerUnit;
    options.size = request.size;
    options.cpuRender = false;
    // Two texels around every chart, which the bake fills with the chart's own colours: a JPEG
    // keeps one colour value per 2 x 2 texels and blends it with the next when decoded, so the
    // texels a viewer's filter reads at a chart's edge take no colour from the chart beside it.
    options.padding = 2;
    options.debugDump = false;
    options.maxPixels = 0;
    options.rgb = request.rgb;
    options.label = request.label;
    const bool baked = meshGenerateTexture(mesh, options);
    request.texelsPerUnit = options.texelsPerUnit;
    return baked;
}

}  // namespace PELK
