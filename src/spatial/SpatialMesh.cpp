/*
 * Builds, converts, measures, cuts and stores mesh pieces held in double precision in the index
 * frame. fromMesh turns a scene Mesh into a piece: it places the mesh with a matrix and an
 * optional SpatialTransform, drops attributes and triangles that do not match the vertices, and
 * folds opacity into the material through normalizeMaterial. toMesh goes the other way, into
 * single precision. save writes a "mesh" record whose JSON holds ids and the material and whose
 * byte column holds the arrays from encodeMeshGeometry; load checks the whole record before it
 * replaces any field. Cut, clipped and newly made pieces come from MeshArrays through
 * makeSpatialMesh and take their objID from their source.
 */
#include "spatial/SpatialMesh.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glog/logging.h>

#include "cach/CachManager.h"
#include "core/Texture.h"
#include "platform/tiles/SpatialTransform.h"
#include "spatial/MeshCut.h"
#include "spatial/MeshRecord.h"

namespace PELK {

namespace {

// Heron's formula as the stored areas have always been computed: a degenerate triangle may come
// out as not a number when rounding makes the product negative.
inline double heronArea(double a, double b, double c) {
    // Example: sides 3, 4 and 5 give s = 6 and sqrt(3 * 6 * 2 * 1) = 6.
    const double s = (a + b + c) * 0.5;
    return std::sqrt((s - a) * s * (s - b) * (s - c));
}

}  // namespace

void SpatialMesh::fromMesh(CachManager& cache, const std::shared_ptr<Mesh>& mesh, const Matrixd& matrix,
                           const std::shared_ptr<SpatialTransform>& transform) {
    // A null source leaves the piece as it was; otherwise every array is replaced.
    if (!mesh) return;
    vertices.clear();
    normals.clear();
    uvs.clear();
    triangles.clear();
    colors.clear();
    const size_t count = mesh->vertices.size();
    // An attribute is used only when it has exactly one entry per vertex.
    const bool withNormals = !mesh->normals.empty() && mesh->normals.size() == count;
    const bool withUvs = !mesh->uvs.empty() && mesh->uvs.size() == count;
    const bool withColors = !mesh->colors.empty() && mesh->colors.size() == count;
    if (!mesh->normals.empty() && !withNormals)
        LOG(WARNING) << "normals dropped, count:" << mesh->normals.size() << " vertices:" << count;
    if (!mesh->uvs.empty() && !withUvs)
        LOG(WARNING) << "uvs dropped, count:" << mesh->uvs.size() << " vertices:" << count;
    if (!mesh->colors.empty() && !withColors)
        LOG(WARNING) << "colors dropped, count:" << mesh->colors.size() << " vertices:" << count;

    // Indices must be below the vertex count and fit in int32_t; e.g. with 10 vertices, a triangle
    // using index 10 is dropped. For meshes with more vertices, the min holds the bound at 2^31.
    const uint64_t limit = std::min<uint64_t>(count, uint64_t(std::numeric_limits<int32_t>::max()) + 1);
    // A mirroring matrix reverses the winding, so the second and third corners are swapped to keep
    // the triangles facing as before.
    const bool mirrored = isMirrored(matrix);
    triangles.reserve(mesh->triangles.size());
    size_t dropped = 0;
    for (const osg::Vec3ui& t : mesh->triangles) {
        if (t.x() >= limit || t.y() >= limit || t.z() >= limit) {
            ++dropped;
            continue;
        }
        const int32_t a = int32_t(t.x()), b = int32_t(t.y()), c = int32_t(t.z());
        triangles.push_back(mirrored ? MeshTriangle{a, c, b} : MeshTriangle{a, b, c});
    }
    if (dropped) LOG(WARNING) << "triangles with invalid indices dropped:" << dropped;

    if (withUvs) uvs = mesh->uvs;
    if (withColors) colors = mesh->colors;
    // This may replace the material with a copy whose opacity lives in a 4-channel diffuse
    // texture.
    material = normalizeMaterial(cache, mesh->material);

    // Positions are placed in double: a node matrix may carry a large translation.
    std::vector<osg::Vec3d> placed(count);
    for (size_t i = 0; i < count; ++i) placed[i] = matrix.preMult(osg::Vec3d(mesh->vertices[i]));
    if (withNormals) {
        normals.resize(count);
        for (size_t i = 0; i < count; ++i) {
            // Normals take only the 3x3 part of the matrix and are then made unit length again,
            // since scaling changes their length.
            osg::Vec3f n = Matrixd::transform3x3(mesh->normals[i], matrix);
            n.normalize();
            normals[i] = n;
        }
        // Normals are mapped while `placed` still holds the untransformed positions, so this must
        // come before transformPoints.
        if (transform) transform->transformNormals(placed, normals);
    }
    if (transform) transform->transformPoints(placed);
    vertices = std::move(placed);
    // The box is taken from the final vertices. caculArea then drops triangles whose area is not a
    // number, so the piece may end with fewer triangles than the source.
    computeBound();
    caculArea();
}

std::shared_ptr<Mesh> SpatialMesh::toMesh(CachManager& cache, const Matrixd& matrix) const {
    auto mesh = std::make_shared<Mesh>();
    const MeshView v = view();
    mesh->triangles.reserve(triangles.size());
    // Indices are cast back to unsigned as they are.
    for (const MeshTriangle& t : triangles)
        mesh->triangles.emplace_back(uint32_t(t[0]), uint32_t(t[1]), uint32_t(t[2]));
    if (v.uvs) mesh->uvs = uvs;
    if (v.colors) mesh->colors = colors;
    if (v.normals) {
        mesh->normals.resize(normals.size());
        for (size_t i = 0; i < normals.size(); ++i) {
            osg::Vec3f n = Matrixd::transform3x3(normals[i], matrix);
            // A zero-length normal stays zero instead of being normalized.
            if (n.length() > 0) n.normalize();
            mesh->normals[i] = n;
        }
    }
    mesh->vertices.resize(vertices.size());
    // Placement happens in double, and only the result is narrowed to float.
    for (size_t i = 0; i < vertices.size(); ++i) mesh->vertices[i] = osg::Vec3f(matrix.preMult(vertices[i]));
    mesh->material = material;
    // The shared material's diffuse texture is loaded in place when it has an id but no pixels, so
    // the returned mesh has its pixels.
    if (material && material->diffuseTexture && material->diffuseTexture->pixels.empty() &&
        !material->diffuseTexture->id.empty())
        material->diffuseTexture->load(cache);
    mesh->computeBound();
    return mesh;
}

void SpatialMesh::computeBound() {
    osg::BoundingBoxd& box = *this;
    box = boundOf(vertices);
}

double SpatialMesh::caculArea() {
    double sum = 0;
    std::vector<size_t> noted;
    // With an index outside the vertices, nothing is measured or removed and 0 is returned.
    if (!trianglesInRange(triangles.data(), triangles.size(), vertices.size())) {
        LOG(ERROR) << "caculArea: triangle index outside the vertices";
        return 0;
    }
    for (size_t t = 0; t < triangles.size(); ++t) {
        const osg::Vec3d& p0 = vertices[triangles[t][0]];
        const osg::Vec3d& p1 = vertices[triangles[t][1]];
        const osg::Vec3d& p2 = vertices[triangles[t][2]];
        const double area = heronArea((p0 - p1).length(), (p1 - p2).length(), (p2 - p0).length());
        // Not-a-number areas are left out of the sum and noted for removal. `noted` grows in
        // ascending order, which the compaction below relies on.
        if (std::isnan(area)) {
            LOG(WARNING) << "caculArea nan";
            noted.push_back(t);
        } else {
            sum += area;
        }
    }
    if (!noted.empty()) {
        size_t out = 0, next = 0;
        // A single pass keeps the remaining triangles in their order, skipping each noted index as
        // it is reached.
        for (size_t t = 0; t < triangles.size(); ++t) {
            if (next < noted.size() && noted[next] == t) {
                ++next;
                continue;
            }
            triangles[out++] = triangles[t];
        }
        triangles.resize(out);
    }
    return sum;
}

double SpatialMesh::pixelArea() const {
    const MeshView v = view();
    // Without a diffuse texture, texture coordinates or triangles, the pixel area is 0.
    if (!material || !material->diffuseTexture || !v.uvs || triangles.empty()) return 0;
    if (!trianglesInRange(triangles.data(), triangles.size(), vertices.size())) return 0;
    const double w = material->diffuseTexture->width, h = material->diffuseTexture->height;
    double sum = 0;
    for (const MeshTriangle& t : triangles) {
        // Texture coordinates are scaled by the texture size; e.g. a triangle covering half of a
        // 256 by 256 texture counts 32768 pixels.
        const osg::Vec2d a(uvs[t[0]].x() * w, uvs[t[0]].y() * h);
        const osg::Vec2d b(uvs[t[1]].x() * w, uvs[t[1]].y() * h);
        const osg::Vec2d c(uvs[t[2]].x() * w, uvs[t[2]].y() * h);
        sum += heronArea((a - b).length(), (b - c).length(), (c - a).length());
    }
    return sum;
}

void SpatialMesh::loadTextures(CachManager& cache) {
    if (!material) return;
    for (const std::shared_ptr<Texture>& texture : {material->diffuseTexture, material->opacityTexture})
        if (texture && texture->pixels.empty() && !texture->id.empty()) texture->load(cache);
}

std::pair<std::shared_ptr<SpatialMesh>, std::shared_ptr<SpatialMesh>> SpatialMesh::cutByPlane(
    const osg::Vec3d& point, const osg::Vec3d& normal) const {
    MeshArrays positive, negative;
    // Each side the cut reports as non-empty becomes a new piece that shares this piece's
    // material.
    const CutResult r = cutMeshByPlane(view(), CutPlane(point, normal), &positive, &negative);
    std::shared_ptr<SpatialMesh> neg = r.negative ? makeSpatialMesh(std::move(negative), material) : nullptr;
    std::shared_ptr<SpatialMesh> pos = r.positive ? makeSpatialMesh(std::move(positive), material) : nullptr;
    // The parts still come from the same source model node.
    for (const auto& part : {pos, neg})
        if (part) part->objID = objID;
    // The pair holds the positive part first and the negative part second.
    return {pos, neg};
}

bool SpatialMesh::save(CachManager& cache) {
    if (!cache.serializer) return false;
    // A piece with an index outside its vertices is refused before it is given an id.
    if (!trianglesInRange(triangles.data(), triangles.size(), vertices.size())) {
        LOG(ERROR) << "mesh not saved, triangle index outside the vertices:" << id;
        return false;
    }
    // A piece gets its id on its first save and keeps it afterwards.
    if (id.empty()) id = cache.newId();
    nlohmann::json json;
    json["id"] = id;
    json["objID"] = objID;
    nlohmann::json& g = json["g"];
    // encodeMeshGeometry fills "g" with the geometry fields and returns the arrays for the byte
    // column.
    const std::string bytes = encodeMeshGeometry(view(), g);
    if (material) {
        nlohmann::json& m = g["m"];
        m["d"] = {material->color.r(), material->color.g(), material->color.b(), material->color.a()};
        m["o"] = material->opacity;
        // Only texture ids are written; the pixels are not part of this record.
        if (material->diffuseTexture) m["dt"] = material->diffuseTexture->id;
        if (material->opacityTexture) m["ot"] = material->opacityTexture->id;
    }
    return cache.serializer->write(id, cachType, json, bytes);
}

namespace {

// "d" must hold four numbers and "o" must be a number; otherwise `error` is set and no material is
// made. A texture id that is missing, not a string or empty gives no texture, which matches how
// recordTextures reads them.
bool readMaterial(CachManager& cache, const nlohmann::json& m, std::shared_ptr<Material>& out, std::string& error) {
    const auto d = m.find("d");
    const auto o = m.find("o");
    if (d == m.end() || !d->is_array() || d->size() != 4 || o == m.end() || !o->is_number()) {
        error = "material colour or opacity malformed";
        return false;
    }
    for (const nlohmann::json& c : *d)
        if (!c.is_number()) {
            error = "material colour malformed";
            return false;
        }
    out = std::make_shared<Material>();
    out->color.set((*d)[0].get<float>(), (*d)[1].get<float>(), (*d)[2].get<float>(), (*d)[3].get<float>());
    out->opacity = o->get<float>();
    const auto dt = m.find("dt");
    if (dt != m.end() && dt->is_string() && !dt->get_ref<const std::string&>().empty())
        out->diffuseTexture = cache.get<Texture>(dt->get<std::string>());
    const auto ot = m.find("ot");
    if (ot != m.end() && ot->is_string() && !ot->get_ref<const std::string&>().empty())
        out->opacityTexture = cache.get<Texture>(ot->get<std::string>());
    return true;
}

}  // namespace

bool SpatialMesh::load(CachManager& cache) {
    if (!cache.serializer) return false;
    nlohmann::json json;
    std::string bytes;
    if (!cache.serializer->read(id, cachType, json, bytes)) return false;

    std::string error;
    MeshArrays arrays;
    std::shared_ptr<Material> mat;
    const nlohmann::json* g = nullptr;
    // The whole record is checked first, so a damaged record leaves the piece unchanged.
    if (!json.is_object() || !json.contains("objID") || !json["objID"].is_string()) {
        error = "objID missing or not a string";
    } else if (!json.contains("g") || !json["g"].is_object()) {
        error = "g missing or not an object";
    } else {
        g = &json["g"];
        if (decodeMeshGeometry(*g, bytes, arrays, error)) {
            const auto m = g->find("m");
            // A missing or non-object "m" gives a piece with no material.
            if (m != g->end() && m->is_object()) readMaterial(cache, *m, mat, error);
        }
    }
    // The outcome is decided by `error` alone, which the checks above and readMaterial fill.
    if (!error.empty()) {
        LOG(ERROR) << "mesh record damaged:" << id << " " << error;
        return false;
    }
    objID = json["objID"].get<std::string>();
    vertices = std::move(arrays.vertices);
    normals = std::move(arrays.normals);
    uvs = std::move(arrays.uvs);
    triangles = std::move(arrays.triangles);
    colors = std::move(arrays.colors);
    material = mat;
    // The box is recomputed from the loaded vertices; areas are not computed on load.
    computeBound();
    loadTextures(cache);
    return true;
}

bool SpatialMesh::recordTextures(const nlohmann::json& record, std::vector<std::string>& ids) {
    if (!record.is_object()) return false;
    const auto g = record.find("g");
    if (g == record.end() || !g->is_object()) return false;
    const auto m = g->find("m");
    // A record without a material uses no texture and still counts as readable.
    if (m == g->end() || !m->is_object()) return true;
    // As load reads them: anything but a non-empty string names no texture.
    for (const char* key : {"dt", "ot"}) {
        const auto texture = m->find(key);
        if (texture != m->end() && texture->is_string() && !texture->get_ref<const std::string&>().empty())
            ids.push_back(texture->get<std::string>());
    }
    return true;
}

std::shared_ptr<SpatialMesh> interWithAABB(const std::shared_ptr<SpatialMesh>& piece, const osg::BoundingBoxd& box,
                                           double margin) {
    if (!piece) return nullptr;
    MeshArrays out;
    // Inside hands back the same piece object rather than a copy, so a change to the result is a
    // change to the input.
    switch (clipMeshToBox(piece->view(), *piece, box, margin, out)) {
        case ClipResult::Inside: return piece;
        case ClipResult::Clipped: {
            std::shared_ptr<SpatialMesh> clipped = makeSpatialMesh(std::move(out), piece->material);
            // Clipped parts keep the source's objID, as cut parts do.
            if (clipped) clipped->objID = piece->objID;
            return clipped;
        }
        case ClipResult::Outside: break;
    }
    return nullptr;
}

std::shared_ptr<SpatialMesh> makeSpatialMesh(MeshArrays&& arrays, const std::shared_ptr<Material>& material) {
    // If either array is empty, the result is null. objID stays empty, and callers copy it.
    if (arrays.triangles.empty() || arrays.vertices.empty()) return nullptr;
    auto piece = std::make_shared<SpatialMesh>();
    piece->vertices = std::move(arrays.vertices);
    piece->normals = std::move(arrays.normals);
    piece->uvs = std::move(arrays.uvs);
    piece->triangles = std::move(arrays.triangles);
    piece->colors = std::move(arrays.colors);
    piece->material = material;
    piece->computeBound();
    return piece;
}

std::shared_ptr<SpatialMesh> buildCutMesh(const CutVertexList& list, const std::vector<MeshTriangle>& triangles) {
    MeshArrays arrays;
    if (!buildCutArrays(list, triangles, arrays)) return nullptr;
    // Cut pieces carry no material.
    return makeSpatialMesh(std::move(arrays), nullptr);
}

std::shared_ptr<SpatialMesh> loadSpatialMesh(CachManager& cache, const std::string& id) {
    return cache.get<SpatialMesh>(id);
}

bool saveSpatialMesh(CachManager& cache, const std::shared_ptr<SpatialMesh>& piece) {
    // A null piece is refused; otherwise the result is whatever the cache's put reports.
    return piece && cache.put(piece);
}

std::shared_ptr<Material> normalizeMaterial(CachManager& cache, const std::shared_ptr<Material>& material) {
    if (!material) return nullptr;
    const std::shared_ptr<Texture> diffuse = material->diffuseTexture;
    // The material is returned unchanged when there is no diffuse texture, when it is fully opaque
    // with no opacity texture, or when the diffuse texture already has four channels.
    if (!diffuse || (material->opacity >= 1.0f && !material->opacityTexture) || diffuse->channels == 4)
        return material;
    if (diffuse->pixels.empty() && !diffuse->id.empty()) diffuse->load(cache);
    // Pixels hold one packed 32-bit value per texel, and negative sizes count as zero. A size
    // mismatch leaves the material as it was.
    const uint64_t texels = uint64_t(std::max(diffuse->width, 0)) * uint64_t(std::max(diffuse->height, 0));
    if (texels == 0 || diffuse->pixels.size() != texels) {
        LOG(WARNING) << "normalizeMaterial: diffuse texture has no pixels:" << diffuse->path;
        return material;
    }

    auto texture = std::make_shared<Texture>();
    texture->width = diffuse->width;
    texture->height = diffuse->height;
    texture->channels = 4;
    texture->pixels.assign(texels, 0);

    std::vector<uint32_t> alpha;
    const std::shared_ptr<Texture>& opacity = material->opacityTexture;
    if (opacity) {
        if (opacity->pixels.empty() && !opacity->id.empty()) opacity->load(cache);
        TextureLod resampled;
        resampled.width = diffuse->width;
        resampled.height = diffuse->height;
        // The opacity texture is resampled to the diffuse size so that alpha can be read texel by
        // texel.
        resampled.pixels.assign(texels, 0);
        if (opacity->pixels.size() == uint64_t(std::max(opacity->width, 0)) * uint64_t(std::max(opacity->height, 0)) &&
            !opacity->pixels.empty() && opacity->resizeInto(resampled))
            alpha = std::move(resampled.pixels);
        else
            LOG(WARNING) << "normalizeMaterial: opacity texture not usable:" << opacity->path;
    }
    // The constant alpha comes from the clamped opacity, truncated; e.g. opacity 0.5 gives 127,
    // which lands in the top byte as 0x7F000000.
    const uint32_t constant = uint32_t(std::clamp(material->opacity, 0.0f, 1.0f) * 255.0f) << 24;
    for (size_t i = 0; i < texels; ++i) {
        // A usable opacity texture gives each texel its alpha from its own lowest byte. Otherwise
        // the constant is used, so a failed resample falls back to the material's opacity.
        const uint32_t a = alpha.empty() ? constant : (alpha[i] & 0xFFu) << 24;
        // The colour keeps the diffuse texel's low three bytes; only the top byte is replaced.
        texture->pixels[i] = (diffuse->pixels[i] & 0x00FFFFFFu) | a;
    }
    saveTexture(cache, texture);

    // The new material carries only the colour and the folded texture; the opacity value and the
    // opacity texture are not copied.
    auto out = std::make_shared<Material>();
    out->color = material->color;
    out->diffuseTexture = texture;
    return out;
}

bool isMirrored(const Matrixd& matrix) {
    osg::Vec3d translation, scale;
    Quat rotation, orientation;
    matrix.decompose(translation, rotation, scale, orientation);
    // An odd count of negative scale factors, such as one flipped axis, means a reflection; two
    // flips cancel out.
    const int negative = (scale.x() < 0) + (scale.y() < 0) + (scale.z() < 0);
    return negative % 2 == 1;
}

}  // namespace PELK
