#include "bake/MeshGenerateTexture.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <glog/logging.h>

#include "platform/util/RepeatedLine.h"
#include "render/OpenglRender.h"

namespace PELK {

std::string bakeLabelSuffix(const TextureGenOptions& options) {
    return options.label.empty() ? std::string() : ", " + options.label;
}

namespace {

// The atlas of the mesh with `positions` (the mesh's own, or scaled by `scale`), packed at the
// options' density divided by `scale`. Null or without size when nothing packs.
atlas::Atlas* buildAtlas(const Mesh& mesh, const std::vector<osg::Vec3f>& positions, const TextureGenOptions& options,
                         double scale) {
    atlas::Atlas* result = atlas::CreateAtlas();
    atlas::AtlasMeshInput input;
    input.vertexCount = static_cast<uint32_t>(positions.size());
    input.positions = positions.empty() ? nullptr : positions[0].ptr();
    input.positionStride = sizeof(osg::Vec3f);
    input.indexCount = static_cast<uint32_t>(3 * mesh.triangles.size());
    input.indices = mesh.triangles.empty() ? nullptr : mesh.triangles[0].ptr();
    input.indexFormat = atlas::IndexFormat::UInt32;
    input.indexOffset = 0;
    input.colocalEpsilon = FLT_EPSILON;
    const bool added = atlas::AddMesh(result, input) == atlas::AddMeshResult::Success;
    atlas::AddMeshJoin(result);

    if (!result) {
        atlasPrint("Generate: atlas is null.\n");
    } else if (!added) {
        atlasPrint("Generate: No meshes. Call AddMesh first.\n");
    } else {
        atlas::ChartGrowthOptions charts;
        charts.chartAreaLimit = 0;
        charts.boundaryLengthLimit = 0;
        charts.normalDeviationWeight = 2.0f;
        charts.roundnessWeight = 0.01f;
        charts.straightnessWeight = 6.0f;
        charts.normalSeamWeight = 4.0f;
        charts.textureSeamWeight = 0.5f;
        charts.growthCostLimit = 0.0f;
        charts.iterationCount = 1;
        atlas::ComputeCharts(result, charts);
        atlas::ParameterizeCharts(result);
        atlas::PackOptions pack;
        pack.bilinearMargin = true;
        pack.alignToBlocks = false;
        pack.exhaustiveSearch = true;
        pack.makeImage = false;
        pack.chartSizeLimit = static_cast<uint32_t>(options.size);
        pack.padding = chartPadding(options.viewerPixel * options.texelsPerUnit, options.padding);
        pack.texelsPerUnit = static_cast<float>(options.texelsPerUnit / scale);
        pack.atlasResolution = 0;
        atlas::PackCharts(result, pack);
    }
    return result;
}

}  // namespace

uint32_t chartPadding(double pixelTexels, int minimum) {
    // Half a pixel outside the triangle, and the JPEG's reach across the middle of the gap.
    const int kJpegColourReach = 2;
    const double half = pixelTexels > 0 ? std::ceil(0.5 * pixelTexels) : 0.0;
    const double padding = std::max<double>(minimum, half + kJpegColourReach);
    return static_cast<uint32_t>(std::min<double>(padding, kLargestChartPadding));
}

double atlasInputScale(double radius) {
    // The atlas's tolerances are absolute (a face of area FLT_EPSILON or less is left out, and
    // so are corners closer than the colocal epsilon): made for meshes about a unit across. A node
    // holding a small object alone is a few thousandths of its unit cube, and all of its faces
    // would be left out. Powers of two scale floats exactly.
    double scale = 1.0;
    if (!(radius > 0) || !std::isfinite(radius)) return scale;
    while (radius * scale < kAtlasInputRadius && scale < 0x1p100) scale *= 2.0;
    return scale;
}

int atlasPrint(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    std::string text = "\r";
    if (length >= static_cast<int>(sizeof(buffer))) {
        std::string longer(static_cast<size_t>(length) + 1, '\0');
        va_start(args, format);
        std::vsnprintf(&longer[0], longer.size(), format, args);
        va_end(args);
        longer.resize(static_cast<size_t>(length));
        text += longer;
    } else if (length > 0) {
        text += buffer;
    }
    std::fputs(text.c_str(), stdout);
    return length;
}

bool meshGenerateTexture(Mesh& mesh, TextureGenOptions& options) {
    // Checked before the atlas is made: without these nothing can be baked.
    const double radius = meshRadius(mesh);
    if (!(radius > 0) || !std::isfinite(radius)) {
        static RepeatedLine flat("generate texture refused: mesh radius", google::GLOG_ERROR);
        if (flat.take()) LOG(ERROR) << "generate texture refused: mesh radius " << radius << bakeLabelSuffix(options);
        return false;
    }
    if (!options.source || options.size <= 0) {
        LOG(ERROR) << "generate texture refused: source " << (options.source ? "set" : "missing")
                   << " size:" << options.size << bakeLabelSuffix(options);
        return false;
    }
    if (mesh.vertices.size() > UINT32_MAX || 3 * mesh.triangles.size() > UINT32_MAX) {
        LOG(ERROR) << "generate texture refused: mesh too large for the atlas" << bakeLabelSuffix(options);
        return false;
    }
    OpenglRender* render = currentRender();
    if (!options.cpuRender && !render) {
        LOG(ERROR) << "generate texture needs the opengl render";
        return false;
    }
    // The previous bake's arrays may be gone.
    if (render) render->clearCache();
    atlas::SetPrint(atlasPrint, false);

    if (options.texelsPerUnit == 0) options.texelsPerUnit = options.size / radius;
    atlas::Atlas* result = buildAtlas(mesh, mesh.vertices, options, 1.0);
    // Nothing packed of a small mesh: its faces may all be below the atlas's absolute tolerances.
    // It goes to the atlas again scaled up, and the density down by as much, so its charts get the
    // texels they would get at the mesh's own size. Meshes that pack keep their atlas as it is.
    const double inputScale = atlasInputScale(radius);
    std::vector<osg::Vec3f> scaled;
    double packedScale = 1.0;
    if (inputScale != 1.0 && (!result || result->width == 0 || result->height == 0)) {
        atlas::DestroyAtlas(result);
        scaled.reserve(mesh.vertices.size());
        const float factor = static_cast<float>(inputScale);
        for (const osg::Vec3f& v : mesh.vertices) scaled.push_back(v * factor);
        LOG(INFO) << "atlas input scaled by " << inputScale << ", mesh radius " << radius << bakeLabelSuffix(options);
        packedScale = inputScale;
        result = buildAtlas(mesh, scaled, options, inputScale);
    }
    // Many small charts, each with its padding, can pack into an atlas far past the side aimed at.
    for (int packing = 1; result && options.maxSide > 0 && packing < kSidePackings; ++packing) {
        const uint32_t side = std::max(result->width, result->height);
        if (side <= options.maxSide) break;
        const double shrink = 0.97 * double(options.maxSide) / double(side);
        LOG(INFO) << "atlas " << result->width << "x" << result->height << " over the side limit " << options.maxSide
                  << ": packed again at " << shrink << " of its density" << bakeLabelSuffix(options);
        options.texelsPerUnit *= shrink;
        atlas::DestroyAtlas(result);
        result = buildAtlas(mesh, scaled.empty() ? mesh.vertices : scaled, options, packedScale);
    }
    if (result && options.maxSide > 0 && std::max(result->width, result->height) > options.maxSide)
        LOG(WARNING) << "atlas " << result->width << "x" << result->height << " stays over the side limit "
                     << options.maxSide << bakeLabelSuffix(options);

    const uint32_t width = result ? result->width : 0;
    const uint32_t height = result ? result->height : 0;
    const uint64_t texels = static_cast<uint64_t>(width) * height;
    if (width == 0 || height == 0 || result->meshCount < 1 || (options.maxPixels != 0 && texels > options.maxPixels)) {
        if (width != 0 && height != 0)
            LOG(ERROR) << "atlas size refused:" << width << "x" << height << " limit:" << options.maxPixels
                       << bakeLabelSuffix(options);
        else
            LOG(ERROR) << "generate texture failed: no atlas packed for size " << options.size << bakeLabelSuffix(options);
        atlas::DestroyAtlas(result);
        return false;
    }
    if (result->atlasCount != 1) LOG(WARNING) << "atlas->atlasCount != 1";
    LOG(INFO) << "charts count:" << result->chartCount << " utilization:" << (result->utilization ? result->utilization[0] : 0.0f)
              << " width:" << width << " height:" << height;

    const bool baked = bakeAtlasTexture(mesh, result->meshes[0], width, height, options);
    atlas::DestroyAtlas(result);
    return baked;
}

}  // namespace PELK
