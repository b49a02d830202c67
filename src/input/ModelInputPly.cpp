/*
 * Loads a PLY file into the model as one mesh under a fresh root node. The header is opened first
 * to learn which colour properties the vertex element has, and a second time so that any texture
 * file named in a comment gets a warning. Then readPlyMesh reads the vertex records and fans the
 * polygons into triangles. The positions go to keepPositions, the colours are taken only when all
 * three channels exist, and non-finite vertices are dropped. Loading fails when no triangle is
 * left.
 */
#include "input/ModelInputPly.h"

#include <strings.h>

#include <algorithm>
#include <sstream>

#include <glog/logging.h>

#include "core/Model.h"
#include "input/FiniteMesh.h"
#include "input/LocalOrigin.h"
#include "platform/util/InputWarning.h"

namespace PELK {

// Each call opens the file again and reads only its header, so it costs one open and one header
// parse.
bool readPlyHeader(const std::string& path, bool (&flags)[10]) {
    std::fill(std::begin(flags), std::end(flags), false);
    const auto file = ply_open_for_reading(path);
    if (!file) return false;
    const PlyElement* vertex = ply_describe_element(*file, "vertex");
    // A file without a "vertex" element still counts as read, with every flag left false.
    if (!vertex) return true;
    const auto& table = plyColorAndValueVertexProperties();
    // The flags follow the table's order, and the bound of 10 keeps the writes inside flags.
    for (size_t i = 0; i < table.size() && i < 10; ++i)
        for (const auto& p : vertex->properties)
            if (p.name == table[i].name) flags[i] = true;
    return true;
}

namespace {

constexpr char noTriangleText[] = "ply faces give no triangle:";

// The reader takes no texture: a model whose header names one ("comment TextureFile NAME", with
// s and t per vertex) comes out without it, which the console says rather than showing it white.
void warnTexturesNotRead(const std::string& path) {
    const auto file = ply_open_for_reading(path);
    if (!file) return;
    for (const std::string& comment : file->comments) {
        std::istringstream words(comment);
        std::string key, name;
        words >> key;
        // The key is compared without regard to case, so "texturefile" is matched as well.
        if (strcasecmp(key.c_str(), "TextureFile") != 0) continue;
        // The name is the rest of the comment after the blanks, so a file name that holds spaces
        // stays whole.
        std::getline(words >> std::ws, name);
        LOG_INPUT_WARNING << "ply texture file not read (the PLY reader takes no texture), the model is untextured:"
                          << name << " file:" << path;
    }
}

// Polygons as fans (p0, pi, pi+1) over all their corners; a polygon with a corner outside the
// vertices makes no triangle, and its fan's triangles are counted in dropped.
bool fillTriangles(Mesh& mesh, const std::string& path, int64_t vertexCount, const PlyPolygonList& polygons,
                   size_t& dropped) {
    for (size_t i = 0; i < polygons.size(); ++i) {
        const uint64_t begin = polygons.offsets[i], end = polygons.offsets[i + 1];
        const bool inside = std::all_of(polygons.indices.begin() + begin, polygons.indices.begin() + end,
                                        [&](int index) { return index >= 0 && index < vertexCount; });
        if (!inside) {
            // A fan over n corners has n - 2 triangles, so a quad that names vertex 7 when there
            // are 5 vertices adds 2. A polygon of two corners or fewer adds 0.
            dropped += end - begin > 2 ? end - begin - 2 : 0;
            continue;
        }
        // For corners p0..p4 this makes (p0,p1,p2), (p0,p2,p3) and (p0,p3,p4).
        for (uint64_t k = begin + 1; k + 1 < end; ++k)
            mesh.triangles.emplace_back(polygons.indices[begin], polygons.indices[k], polygons.indices[k + 1]);
    }
    // A point cloud has no surface to tile.
    if (polygons.indices.empty()) {
        LOG(ERROR) << "ply file has no face list (\"vertex_indices\" or \"vertex_index\"):" << path;
        return false;
    }
    return true;
}

}  // namespace

bool readPlyMesh(Mesh& mesh, const std::string& path, std::vector<PlyColorAndValueVertex<double>>& records,
                 size_t& dropped) {
    PlyPolygonList polygons;
    if (!readPlyVerticesAndFaces(path, records, polygons, plyColorAndValueVertexProperties<double>())) return false;
    return fillTriangles(mesh, path, static_cast<int64_t>(records.size()), polygons, dropped);
}

bool ModelInputPly::load(Model& model) {
    if (path.empty()) return false;
    bool has[10];
    if (!readPlyHeader(path, has)) return false;
    warnTexturesNotRead(path);
    // Same order as the coloured vertex table that readPlyHeader walks, so has[RED] is the flag of
    // "red".
    enum { X, Y, Z, VALUE, RED, GREEN, BLUE, R, G, B };
    // Each channel may come under its long or its short name, for example red, g and blue.
    const bool colored = (has[RED] || has[R]) && (has[GREEN] || has[G]) && (has[BLUE] || has[B]);
    auto mesh = std::make_shared<Mesh>();
    size_t dropped = 0;
    std::vector<PlyColorAndValueVertex<double>> records;
    if (!readPlyMesh(*mesh, path, records, dropped)) return false;
    std::vector<ReadPositions> read{{mesh, {}}};
    read[0].positions.reserve(records.size());
    for (const auto& r : records) read[0].positions.emplace_back(r.point[0], r.point[1], r.point[2]);
    auto root = std::make_shared<ModelNode>();
    // The positions go to keepPositions before the colours are added and before non-finite
    // vertices are dropped.
    keepPositions(*root, read);
    if (colored) {
        mesh->colors.reserve(records.size());
        for (const auto& r : records)
            mesh->colors.emplace_back(r.color[0] / 255.0f, r.color[1] / 255.0f, r.color[2] / 255.0f);
    }
    // These drops are added to the polygons dropped for bad indices, and both are reported in one
    // warning.
    dropped += dropNonFiniteVertices(*mesh);
    if (dropped > 0)
        LOG_INPUT_WARNING << "ply triangles with a vertex index out of range or a non-finite vertex dropped:" << dropped
                          << " file:" << path;
    // Also fails when every polygon was dropped, even though the file had faces.
    if (mesh->triangles.empty()) {
        LOG(ERROR) << noTriangleText << path;
        return false;
    }
    mesh->computeBound();
    model.meshes.push_back(mesh);
    model.root = root;
    // The same mesh is listed in the model and under the root node.
    model.root->meshes.push_back(mesh);
    return true;
}

}  // namespace PELK
