#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <glog/logging.h>

#include "bake/MeshGenerateTexture.h"
#include "bake/SourceIndex.h"
#include "bake/TexelCopy.h"
#include "bake/TriangleView.h"
#include "core/Material.h"
#include "core/Texture.h"
#include "platform/util/SharedMemory.h"
#include "platform/util/WorkerProcesses.h"
#include "platform/util/WorkerThreads.h"
#include "render/OpenglRender.h"

namespace PELK {

namespace {

const unsigned int kOpaqueBlack = 0xFF000000u;
const int kHoleFillRadius = 10;
// The largest atlas the image buffers can index (4-byte words, int arithmetic).
const uint64_t kLargestAtlas = static_cast<uint64_t>(INT_MAX) / 4;
const char* const kDebugFolder = "vantrel_bake_debug";
// A thread of its own pays for itself only over this many views; a process (GL views), for its
// fork and its end.
const size_t kFacesPerThread = 32;
const size_t kFacesPerProcess = 128;
// Faces a thread takes at a time: views differ in cost, so small shares keep threads busy alike.
const size_t kFacesPerShare = 4;

// One atlas face to bake: its number in the output mesh, its corners in the order the view
// wants them (base first) and in the atlas.
struct BakeFace {
    uint32_t number;
    osg::Vec3d P[3];
    osg::Vec2f A[3];
};

TriangleView renderView(const Model& source, const BakeFace& face, const TriangleViewParams& params,
                        const SourceIndex& index, bool cpu) {
    return cpu ? renderTriangleViewSoft(source, face.P[0], face.P[1], face.P[2], params, &index)
               : renderTriangleViewGL(source, face.P[0], face.P[1], face.P[2], params, &index);
}

void writePng(const std::filesystem::path& file, const ImageBuffer& image) {
    Texture texture;
    texture.width = image.width;
    texture.height = image.height;
    texture.channels = 4;
    texture.pixels.assign(image.data.get(), image.data.get() + image.count);
    std::ofstream out(file, std::ios::binary);
    if (!out || !texture.writeImage(out)) LOG(WARNING) << "debug image not written:" << file.string();
}

// Rotates the corners so that the base P0 to P1 is the strictly longest atlas edge, if any.
void longestEdgeFirst(osg::Vec3d P[3], osg::Vec2f A[3]) {
    const float e01 = (A[1] - A[0]).length();
    const float e12 = (A[2] - A[1]).length();
    const float e20 = (A[0] - A[2]).length();
    int first = 0;
    if (e12 > std::max(e01, e20))
        first = 1;
    else if (e20 > std::max(e12, e01))
        first = 2;
    if (first == 0) return;
    std::rotate(P, P + first, P + 3);
    std::rotate(A, A + first, A + 3);
}

// The faces' views on `threads` threads (CPU views) or processes (GL views), the calling one among
// them, each with its own scratch. llvmpipe rasterises for one context of a process at a time, so
// GL views run in processes forked from this one, each drawing with its copy of the process-wide
// renderer as it stands, which is the renderer the one-thread bake draws with. The texels go
// through an ordered atlas in shared memory, so the result is the one-thread bake's whatever
// order the views finish in; faces a process left undone (it ended early) are drawn here after.
// False, with nothing written, when the shared memory is refused.
bool bakeFacesConcurrently(const std::vector<BakeFace>& faces, const Model& source, const TriangleViewParams& params,
                           const SourceIndex& index, bool cpu, unsigned threads, ImageBuffer& atlas,
                           MaskBuffer& coverage) {
    OrderedAtlas ordered(atlas.width, atlas.height);
    // The next face to hand out, then one mark per face copied.
    SharedMemory shared(sizeof(uint64_t) + faces.size());
    if (!ordered.stamps || !shared.data()) return false;
    uint64_t* next = static_cast<uint64_t*>(shared.data());
    unsigned char* done = static_cast<unsigned char*>(shared.data()) + sizeof(uint64_t);
    auto bake = [&](size_t i, std::vector<unsigned char>& triangleMask) {
        const BakeFace& face = faces[i];
        const TriangleView view = renderView(source, face, params, index, cpu);
        if (view.image)
            copyTriangleTexels(face.A[0], face.A[1], face.A[2], ordered, face.number, view.c0, view.c1, view.c2,
                               *view.image, triangleMask);
        __atomic_store_n(&done[i], 1, __ATOMIC_RELEASE);
    };
    auto work = [&](unsigned) {
        std::vector<unsigned char> triangleMask;
        for (;;) {
            const size_t first = __atomic_fetch_add(next, kFacesPerShare, __ATOMIC_RELAXED);
            if (first >= faces.size()) break;
            for (size_t i = first; i < std::min(faces.size(), first + kFacesPerShare); ++i) bake(i, triangleMask);
        }
    };
    if (cpu) {
        runOnThreads(threads, work);
    } else {
        // Uploaded once here, the source's textures and arrays are shared by every process.
        uploadSourceGL(index);
        runInProcesses(threads, work);
    }
    std::vector<unsigned char> triangleMask;
    for (size_t i = 0; i < faces.size(); ++i)
        if (!__atomic_load_n(&done[i], __ATOMIC_ACQUIRE)) bake(i, triangleMask);
    resolveOrderedAtlas(ordered, atlas, coverage);
    return true;
}

// Faces left out of the atlas (below its size tolerances) would show whatever lies at the
// texture's corner (0, 0). They show the chart beside them instead: each gets vertices of its own,
// all at the texture coordinates of a source vertex it shares with a chart (a chart's corner, where
// the texture holds that chart's colour), or else with a left-out face placed before it, so that
// fans of small faces follow the chart around them. Faces that reach no chart stay as they are.
void showLeftOutFacesBesideCharts(Mesh& mesh, const atlas::AtlasOutputMesh& output, size_t sourceVertices,
                                  std::vector<uint32_t> faces) {
    std::vector<int64_t> place(sourceVertices, -1);  // per source vertex: an atlas vertex at its place
    for (uint32_t i = 0; i < output.vertexCount; ++i) {
        const atlas::AtlasOutputVertex& vertex = output.vertices[i];
        if (vertex.atlasIndex >= 0 && place[vertex.sourceVertex] < 0) place[vertex.sourceVertex] = i;
    }
    auto source = [&](uint32_t face, int i) { return output.vertices[output.indices[3 * size_t(face) + i]].sourceVertex; };
    for (bool placed = true; placed && !faces.empty();) {
        placed = false;
        std::vector<uint32_t> waiting;
        for (const uint32_t face : faces) {
            int64_t at = -1;
            for (int i = 0; i < 3 && at < 0; ++i) at = place[source(face, i)];
            if (at < 0) {
                waiting.push_back(face);
                continue;
            }
            placed = true;
            for (int i = 0; i < 3; ++i)
                if (place[source(face, i)] < 0) place[source(face, i)] = at;
            const osg::Vec2f uv = mesh.uvs[static_cast<size_t>(at)];
            osg::Vec3ui& triangle = mesh.triangles[face];
            for (int i = 0; i < 3; ++i) {
                const uint32_t from = triangle[i];
                triangle[i] = static_cast<uint32_t>(mesh.vertices.size());
                mesh.vertices.push_back(osg::Vec3f(mesh.vertices[from]));
                if (!mesh.normals.empty()) mesh.normals.push_back(osg::Vec3f(mesh.normals[from]));
                if (!mesh.colors.empty()) mesh.colors.push_back(osg::Vec3f(mesh.colors[from]));
                mesh.uvs.push_back(uv);
            }
        }
        faces.swap(waiting);
    }
}

}  // namespace

double meshRadius(const Mesh& mesh) {
    osg::BoundingBoxd box = mesh.bound;
    if (!box.valid()) {
        box.init();
        for (const osg::Vec3f& v : mesh.vertices) box.expandBy(osg::Vec3d(v));
    }
    if (!box.valid()) return 0.0;
    const osg::Vec3d d = box._max - box._min;
    return std::sqrt((d.x() * d.x() + d.y() * d.y() + d.z() * d.z()) * 0.25);
}

bool bakeAtlasTexture(Mesh& mesh, const atlas::AtlasOutputMesh& output, uint32_t width, uint32_t height,
                      const TextureGenOptions& options, unsigned threads) {
    const uint64_t texels = static_cast<uint64_t>(width) * height;
    if (width == 0 || height == 0 || (options.maxPixels != 0 && texels > options.maxPixels)) {
        LOG(ERROR) << "atlas size refused:" << width << "x" << height << " limit:" << options.maxPixels
                   << bakeLabelSuffix(options);
        return false;
    }
    if (texels > kLargestAtlas) {
        LOG(ERROR) << "atlas too large to bake:" << width << "x" << height << bakeLabelSuffix(options);
        return false;
    }
    const Model* source = options.source;
    const double radius = meshRadius(mesh);
    if (!source || options.size <= 0 || !(options.texelsPerUnit > 0) || !std::isfinite(options.texelsPerUnit) ||
        !(radius > 0) || !std::isfinite(radius)) {
        LOG(ERROR) << "texture bake refused: source " << (source ? "set" : "missing") << " size:" << options.size
                   << " texelsPerUnit:" << options.texelsPerUnit << " radius:" << radius << bakeLabelSuffix(options);
        return false;
    }
    OpenglRender* render = options.cpuRender ? nullptr : currentRender();
    if (!options.cpuRender && !render) {
        LOG(ERROR) << "texture bake needs the opengl render";
        return false;
    }

    // The output mesh must describe this mesh: one triangle per face, indices and source
    // vertices in range. Checked before anything changes.
    const size_t oldVertexCount = mesh.vertices.size();
    bool fits = output.indexCount == 3 * mesh.triangles.size() && (output.indexCount == 0 || output.indices) &&
                (output.vertexCount == 0 || output.vertices);
    for (uint32_t i = 0; fits && i < output.indexCount; ++i) fits = output.indices[i] < output.vertexCount;
    for (uint32_t i = 0; fits && i < output.vertexCount; ++i) fits = output.vertices[i].sourceVertex < oldVertexCount;
    if (!fits) {
        LOG(ERROR) << "atlas output does not fit the mesh: " << output.vertexCount << " vertices, "
                   << output.indexCount << " indices for " << oldVertexCount << " vertices, "
                   << mesh.triangles.size() << " triangles" << bakeLabelSuffix(options);
        return false;
    }

    auto atlasImage = makeImageBuffer(static_cast<int>(width), static_cast<int>(height));
    if (!atlasImage) return false;
    std::fill(atlasImage->data.get(), atlasImage->data.get() + atlasImage->count, kOpaqueBlack);
    MaskBuffer coverage(static_cast<int>(width), static_cast<int>(height));
    std::fill(coverage.data.get(), coverage.data.get() + coverage.count, 0);
    std::vector<unsigned char> triangleMask;

    // The mesh takes the atlas's vertices; attributes with one entry per old vertex follow their
    // source vertex, any others are dropped.
    const std::vector<osg::Vec3f> oldPositions = std::move(mesh.vertices);
    const std::vector<osg::Vec3f> oldNormals = std::move(mesh.normals);
    const std::vector<osg::Vec3f> oldColors = std::move(mesh.colors);
    const bool withNormals = oldNormals.size() == oldVertexCount && oldVertexCount > 0;
    const bool withColors = oldColors.size() == oldVertexCount && oldVertexCount > 0;
    mesh.vertices.clear();
    mesh.normals.clear();
    mesh.colors.clear();
    mesh.uvs.clear();
    mesh.triangles.clear();
    mesh.vertices.reserve(output.vertexCount);
    mesh.uvs.reserve(output.vertexCount);
    for (uint32_t i = 0; i < output.vertexCount; ++i) {
        const atlas::AtlasOutputVertex& vertex = output.vertices[i];
        mesh.vertices.push_back(oldPositions[vertex.sourceVertex]);
        if (withNormals) mesh.normals.push_back(oldNormals[vertex.sourceVertex]);
        if (withColors) mesh.colors.push_back(oldColors[vertex.sourceVertex]);
        mesh.uvs.emplace_back(vertex.uv[0] / static_cast<float>(width), vertex.uv[1] / static_cast<float>(height));
    }

    const double r = radius;
    TriangleViewParams params;
    params.radius = r;
    params.pixelsPerUnit = 2.0 * options.texelsPerUnit;
    params.texelSize = 2.0 * r / options.size;
    const SourceIndex index(*source);
    if (render) render->clearCache();

    std::filesystem::path debugFolder;
    if (options.debugDump) {
        std::error_code error;
        debugFolder = std::filesystem::temp_directory_path(error) / kDebugFolder;
        std::filesystem::create_directories(debugFolder, error);
    }

    // The mesh's triangles and the faces to bake, in face order, on this thread: warnings keep
    // their order and workers only read.
    const uint32_t faceCount = output.indexCount / 3;
    mesh.triangles.reserve(faceCount);
    std::vector<BakeFace> faces;
    faces.reserve(faceCount);
    size_t invalid = 0;  // faces with two equal corners: no texels of their own
    std::vector<uint32_t> leftOut;
    for (uint32_t f = 0; f < faceCount; ++f) {
        const uint32_t* corner = output.indices + 3 * static_cast<size_t>(f);
        mesh.triangles.emplace_back(corner[0], corner[1], corner[2]);
        const atlas::AtlasOutputVertex* v[3] = {&output.vertices[corner[0]], &output.vertices[corner[1]],
                                                &output.vertices[corner[2]]};
        BakeFace face;
        face.number = f;
        for (int i = 0; i < 3; ++i) {
            face.P[i] = osg::Vec3d(oldPositions[v[i]->sourceVertex]);
            face.A[i].set(v[i]->uv[0], v[i]->uv[1]);
        }
        const osg::Vec3d* P = face.P;
        const osg::Vec2f* A = face.A;
        if (P[0] == P[1] || P[1] == P[2] || P[0] == P[2]) {
            ++invalid;
            continue;
        }
        // Faces left out of the atlas, and atlas triangles too thin to own a texel, would copy
        // nothing from their view.
        if (v[0]->atlasIndex < 0 || v[1]->atlasIndex < 0 || v[2]->atlasIndex < 0) {
            leftOut.push_back(f);
            continue;
        }
        const float D = (A[1].y() - A[0].y()) * (A[2].x() - A[0].x()) - (A[2].y() - A[0].y()) * (A[1].x() - A[0].x());
        if (!(std::fabs(D) > 0.01f)) continue;
        longestEdgeFirst(face.P, face.A);
        faces.push_back(face);
    }
    if (invalid > 0) LOG(WARNING) << "Invalide triangle count:" << invalid << bakeLabelSuffix(options);
    showLeftOutFacesBesideCharts(mesh, output, oldVertexCount, std::move(leftOut));

    // The debug images show the atlas after every face: one thread.
    const size_t threadsWanted =
        threads > 0 ? std::min<size_t>(threads, faces.size())
                    : std::min<size_t>(workerThreadCount(),
                                       faces.size() / (options.cpuRender ? kFacesPerThread : kFacesPerProcess));
    // GL views need processes that can draw with a copy of the renderer.
    const bool oneOnly = options.debugDump || (render && !render->forkable());
    threads = oneOnly ? 1u : static_cast<unsigned>(std::max<size_t>(1, threadsWanted));
    if (threads < 2 ||
        !bakeFacesConcurrently(faces, *source, params, index, options.cpuRender, threads, *atlasImage, coverage)) {
        for (const BakeFace& face : faces) {
            const TriangleView view = renderView(*source, face, params, index, options.cpuRender);
            if (view.image)
                copyTriangleTexels(face.A[0], face.A[1], face.A[2], *atlasImage, view.c0, view.c1, view.c2,
                                   *view.image, triangleMask, coverage);
            if (options.debugDump && view.image) {
                const std::string n = std::to_string(3 * static_cast<uint64_t>(face.number));
                writePng(debugFolder / ("src_" + n + ".png"), *view.image);
                writePng(debugFolder / ("dst_" + n + ".png"), *atlasImage);
            }
        }
    }

    fillOutsideCharts(*atlasImage, coverage, kHoleFillRadius);

    // The texture's first row is the atlas row y = height - 1: v = y / height counts from its
    // last row.
    auto texture = std::make_shared<Texture>();
    texture->width = static_cast<int32_t>(width);
    texture->height = static_cast<int32_t>(height);
    texture->channels = options.rgb ? 3 : 4;
    texture->pixels.assign(atlasImage->data.get(), atlasImage->data.get() + atlasImage->count);
    auto material = std::make_shared<Material>();
    material->diffuseTexture = texture;
    mesh.material = material;
    LOG(INFO) << "generate texture: " << width << "x" << height;
    return true;
}

}  // namespace PELK
