#include "platform/tiles/cesium/CesiumB3dm.h"

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/tiles/cesium/FrameMath.h"
#include "platform/tiles/cesium/GlbEncoder.h"

namespace PELK {
namespace Cesium {

namespace {

constexpr size_t kHeaderSize = 28;

// Where one mesh goes: its matrix into the tile frame and what of it can be written.
struct MeshPlan {
    const Mesh* mesh = nullptr;
    size_t index = 0;
    bool sameFrame = true;  // placed by the tile's own matrix: its coordinates are tile coordinates
    Matrixd toTile;         // mesh to tile frame (identity when sameFrame)
    Matrixd normalMatrix;   // inverse of toTile, applied transposed
    std::vector<uint32_t> indices;
    bool normals = false, texcoords = false, colors = false;
    const MemoryTexture* texture = nullptr;

    osg::Vec3d point(size_t i) const {
        const osg::Vec3d p(mesh->positions[i * 3], mesh->positions[i * 3 + 1], mesh->positions[i * 3 + 2]);
        return sameFrame ? p : p * toTile;
    }
};

bool finite(const osg::Vec3d& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

bool unitizable(const osg::Vec3d& n) { return finite(n) && n.length2() > 1e-24; }

// glTF is y-up; a 3D Tiles client turns it to z-up by +90 degrees about x, so (x, y, z) is written
// as (x, z, -y).
void putYUp(float* out, const osg::Vec3d& v) {
    out[0] = float(v.x());
    out[1] = float(v.z());
    out[2] = float(-v.y());
}

// Checks the mesh and fills the plan; false (after a log line) when it cannot be written. The tile
// box grows by the mesh.
bool planMesh(const Mesh& mesh, size_t meshIndex, const Matrixd& tileTransform, const Matrixd& tileInverse,
              MeshPlan& plan, osg::BoundingBoxd& box) {
    plan.mesh = &mesh;
    plan.index = meshIndex;
    const size_t n = mesh.vertexCount();
    if (n == 0 || mesh.positions.size() % 3 != 0) {
        LOG(ERROR) << "b3dm mesh without usable positions, mesh:" << meshIndex << " floats:" << mesh.positions.size();
        return false;
    }
    plan.sameFrame = mesh.matrix == tileTransform;
    if (!plan.sameFrame) {
        plan.toTile = mesh.matrix * tileInverse;
        if (!invertFrame(plan.toTile, plan.normalMatrix)) {
            LOG(ERROR) << "b3dm mesh matrix cannot be inverted, mesh:" << meshIndex;
            return false;
        }
    }
    osg::BoundingBoxd meshBox;
    for (size_t i = 0; i < n; ++i) {
        const osg::Vec3d p = plan.point(i);
        if (!finite(p)) {
            LOG(ERROR) << "b3dm mesh with a non-finite position, mesh:" << meshIndex << " vertex:" << i;
            return false;
        }
        meshBox.expandBy(p);
    }

    size_t dropped = 0;
    plan.indices.reserve(mesh.indices.size() - mesh.indices.size() % 3);
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
        if (a >= n || b >= n || c >= n) {
            ++dropped;
            continue;
        }
        plan.indices.insert(plan.indices.end(), {a, b, c});
    }
    if (dropped || mesh.indices.size() % 3)
        LOG(WARNING) << "b3dm mesh triangles with indices out of range dropped, mesh:" << meshIndex
                     << " triangles:" << dropped << " stray indices:" << mesh.indices.size() % 3;
    if (plan.indices.empty()) {
        LOG(ERROR) << "b3dm mesh without triangles, mesh:" << meshIndex;
        return false;
    }

    plan.normals = mesh.normals.size() == n * 3;
    if (!plan.normals && !mesh.normals.empty())
        LOG(WARNING) << "b3dm mesh normals ignored, count does not match the vertices, mesh:" << meshIndex;
    plan.texcoords = mesh.texcoords.size() == n * 2;
    if (!plan.texcoords && !mesh.texcoords.empty())
        LOG(WARNING) << "b3dm mesh texture coordinates ignored, count does not match the vertices, mesh:"
                     << meshIndex;
    plan.colors = mesh.colors.size() == n * 3;
    if (!plan.colors && !mesh.colors.empty())
        LOG(WARNING) << "b3dm mesh colours ignored, count does not match the vertices, mesh:" << meshIndex;
    const std::shared_ptr<MemoryTexture> texture = mesh.material ? mesh.material->texture : nullptr;
    if (texture) {
        if (!texture->valid())
            LOG(WARNING) << "b3dm mesh texture without pixels left out, mesh:" << meshIndex << " texture:" << texture->name;
        else if (!plan.texcoords)
            LOG(WARNING) << "b3dm mesh texture without texture coordinates left out, mesh:" << meshIndex;
        else
            plan.texture = texture.get();
    }
    box.expandBy(meshBox);
    return true;
}

// Normals into the tile frame, unit length, y-up. Normals that cannot be normalised (zero,
// non-finite) take the area-weighted normal of their triangles; a vertex no proper triangle
// touches gets +z (tile frame).
void putNormals(const MeshPlan& plan, const std::vector<float>& yUpPositions, std::vector<float>& out) {
    const Mesh& mesh = *plan.mesh;
    const size_t n = mesh.vertexCount();
    out.resize(n * 3);
    std::vector<uint8_t> bad;
    for (size_t i = 0; i < n; ++i) {
        osg::Vec3d v(mesh.normals[i * 3], mesh.normals[i * 3 + 1], mesh.normals[i * 3 + 2]);
        if (!plan.sameFrame) v = Matrixd::transform3x3(plan.normalMatrix, v);
        if (unitizable(v)) {
            v.normalize();
            putYUp(&out[i * 3], v);
        } else {
            bad.resize(n, 0);
            bad[i] = 1;
        }
    }
    if (bad.empty()) return;
    std::vector<osg::Vec3d> sums(n);
    auto at = [&](uint32_t v) { return osg::Vec3d(yUpPositions[v * 3], yUpPositions[v * 3 + 1], yUpPositions[v * 3 + 2]); };
    for (size_t t = 0; t + 2 < plan.indices.size(); t += 3) {
        const uint32_t a = plan.indices[t], b = plan.indices[t + 1], c = plan.indices[t + 2];
        if (!bad[a] && !bad[b] && !bad[c]) continue;
        const osg::Vec3d face = (at(b) - at(a)) ^ (at(c) - at(a));
        for (uint32_t v : {a, b, c})
            if (bad[v]) sums[v] += face;
    }
    for (size_t i = 0; i < n; ++i) {
        if (!bad[i]) continue;
        osg::Vec3d v = sums[i];  // already y-up
        if (unitizable(v))
            v.normalize();
        else
            v.set(0, 1, 0);  // +z of the tile frame, in y-up axes
        out[i * 3] = float(v.x());
        out[i * 3 + 1] = float(v.y());
        out[i * 3 + 2] = float(v.z());
    }
}

// The material colour as glTF takes it: each channel in 0..1, one that is not a number white.
std::array<float, 4> colorFactor(const std::array<float, 4>& color) {
    std::array<float, 4> out;
    for (size_t c = 0; c < 4; ++c) out[c] = std::isfinite(color[c]) ? std::clamp(color[c], 0.0f, 1.0f) : 1.0f;
    return out;
}

void putU32(std::string& out, size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); }

// Header and feature table of a b3dm whose glb will follow; the byte length is patched afterwards.
void startB3dm(const osg::Vec3d& rtcCenter, std::string& out) {
    nlohmann::json table = {{"BATCH_LENGTH", 0},
                            {"RTC_CENTER", {rtcCenter.x(), rtcCenter.y(), rtcCenter.z()}}};
    std::string featureJson = table.dump();
    featureJson.append((8 - (kHeaderSize + featureJson.size()) % 8) % 8, ' ');
    out.assign(kHeaderSize, '\0');
    out.replace(0, 4, "b3dm");
    putU32(out, 4, 1);
    putU32(out, 12, uint32_t(featureJson.size()));
    // Feature table binary and both batch table lengths stay 0.
    out += featureJson;
}

}  // namespace

bool CesiumB3dm::toBytes(const Matrixd& tileTransform, osg::BoundingBoxd& tileBox, int jpegQuality,
                         std::string& bytes) const {
    bytes.clear();
    Matrixd tileInverse;
    if (!invertFrame(tileTransform, tileInverse)) {
        LOG(ERROR) << "b3dm tile transform cannot be inverted";
        return false;
    }
    std::vector<MeshPlan> plans;
    for (size_t i = 0; i < meshes.size(); ++i) {
        if (!meshes[i]) continue;
        MeshPlan plan;
        if (planMesh(*meshes[i], i, tileTransform, tileInverse, plan, tileBox)) plans.push_back(std::move(plan));
    }
    if (plans.empty()) return true;
    const osg::Vec3d centre = tileBox.center();

    std::vector<GlbMesh> glbMeshes(plans.size());
    for (size_t k = 0; k < plans.size(); ++k) {
        MeshPlan& plan = plans[k];
        GlbMesh& out = glbMeshes[k];
        const size_t n = plan.mesh->vertexCount();
        out.positions.resize(n * 3);
        for (size_t i = 0; i < n; ++i) putYUp(&out.positions[i * 3], plan.point(i) - centre);
        if (plan.normals) putNormals(plan, out.positions, out.normals);
        if (plan.texcoords) {
            out.texcoords = plan.mesh->texcoords;
            for (float& f : out.texcoords)
                if (!std::isfinite(f)) f = 0.0f;
        }
        if (plan.colors) {
            out.colors = plan.mesh->colors;
            // glTF takes colours within 0..1; one that is not a number is white, as a colour factor.
            for (float& f : out.colors) f = std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 1.0f;
        }
        out.indices = std::move(plan.indices);
        out.texture = plan.texture;
        if (plan.mesh->material) out.color = colorFactor(plan.mesh->material->color);
    }
    startB3dm(centre, bytes);
    if (!encodeGlb(glbMeshes, jpegQuality, bytes)) {
        LOG(ERROR) << "b3dm texture encoding failed";
        bytes.clear();
        return false;
    }
    if (bytes.size() > UINT32_MAX) {
        LOG(ERROR) << "b3dm content too large, bytes:" << bytes.size();
        bytes.clear();
        return false;
    }
    putU32(bytes, 8, uint32_t(bytes.size()));
    return true;
}

}  // namespace Cesium
}  // namespace PELK
