#include "platform/tiles/cesium/CesiumB3dm.h"

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>

#include "platform/tiles/cesium/FrameMath.h"
#include "platform/tiles/cesium/GlbEncoder.h"

namespace PELK {
namespace Cesium {

namespace {

// A mesh brought into the tile frame, before centring and the y-up rotation.
struct TileFrameMesh {
    std::vector<osg::Vec3d> points;
    std::vector<osg::Vec3d> normals;
    std::vector<float> texcoords;
    std::vector<uint32_t> indices;
    const MemoryTexture* texture = nullptr;
};

bool finite(const osg::Vec3d& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

bool unitizable(const osg::Vec3d& n) { return finite(n) && n.length2() > 1e-24; }

// Normals that cannot be normalised (zero, non-finite) take the area-weighted normal of their
// triangles; a vertex no proper triangle touches gets +z. Every normal written is unit length.
void unitNormals(TileFrameMesh& m) {
    std::vector<uint8_t> bad(m.normals.size(), 0);
    bool anyBad = false;
    for (size_t i = 0; i < m.normals.size(); ++i) {
        if (unitizable(m.normals[i])) {
            m.normals[i].normalize();
        } else {
            bad[i] = 1;
            anyBad = true;
            m.normals[i].set(0, 0, 0);
        }
    }
    if (!anyBad) return;
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const uint32_t a = m.indices[t], b = m.indices[t + 1], c = m.indices[t + 2];
        if (!bad[a] && !bad[b] && !bad[c]) continue;
        const osg::Vec3d face = (m.points[b] - m.points[a]) ^ (m.points[c] - m.points[a]);
        for (uint32_t v : {a, b, c})
            if (bad[v]) m.normals[v] += face;
    }
    for (size_t i = 0; i < m.normals.size(); ++i) {
        if (!bad[i]) continue;
        if (unitizable(m.normals[i]))
            m.normals[i].normalize();
        else
            m.normals[i].set(0, 0, 1);
    }
}

// False (after a log line) when the mesh cannot be written.
bool toTileFrame(const Mesh& mesh, size_t meshIndex, const Matrixd& tileTransform, const Matrixd& tileInverse,
                 TileFrameMesh& out) {
    const size_t n = mesh.vertexCount();
    if (n == 0 || mesh.positions.size() % 3 != 0) {
        LOG(ERROR) << "b3dm mesh without usable positions, mesh:" << meshIndex << " floats:" << mesh.positions.size();
        return false;
    }
    // Meshes placed by the tile's own matrix need no arithmetic: their coordinates are tile coordinates.
    const bool sameFrame = mesh.matrix == tileTransform;
    const Matrixd toTile = sameFrame ? Matrixd() : mesh.matrix * tileInverse;
    Matrixd normalMatrix;  // inverse of toTile, applied transposed
    if (!sameFrame && !invertFrame(toTile, normalMatrix)) {
        LOG(ERROR) << "b3dm mesh matrix cannot be inverted, mesh:" << meshIndex;
        return false;
    }

    out.points.resize(n);
    for (size_t i = 0; i < n; ++i) {
        osg::Vec3d p(mesh.positions[i * 3], mesh.positions[i * 3 + 1], mesh.positions[i * 3 + 2]);
        if (!sameFrame) p = p * toTile;
        if (!finite(p)) {
            LOG(ERROR) << "b3dm mesh with a non-finite position, mesh:" << meshIndex << " vertex:" << i;
            return false;
        }
        out.points[i] = p;
    }

    size_t dropped = 0;
    out.indices.reserve(mesh.indices.size() - mesh.indices.size() % 3);
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
        if (a >= n || b >= n || c >= n) {
            ++dropped;
            continue;
        }
        out.indices.insert(out.indices.end(), {a, b, c});
    }
    if (dropped || mesh.indices.size() % 3)
        LOG(WARNING) << "b3dm mesh triangles with indices out of range dropped, mesh:" << meshIndex
                     << " triangles:" << dropped << " stray indices:" << mesh.indices.size() % 3;
    if (out.indices.empty()) {
        LOG(ERROR) << "b3dm mesh without triangles, mesh:" << meshIndex;
        return false;
    }

    if (mesh.normals.size() == n * 3) {
        out.normals.resize(n);
        for (size_t i = 0; i < n; ++i) {
            osg::Vec3d v(mesh.normals[i * 3], mesh.normals[i * 3 + 1], mesh.normals[i * 3 + 2]);
            out.normals[i] = sameFrame ? v : Matrixd::transform3x3(normalMatrix, v);
        }
        unitNormals(out);
    } else if (!mesh.normals.empty()) {
        LOG(WARNING) << "b3dm mesh normals ignored, count does not match the vertices, mesh:" << meshIndex;
    }

    if (mesh.texcoords.size() == n * 2) {
        out.texcoords = mesh.texcoords;
        for (float& f : out.texcoords)
            if (!std::isfinite(f)) f = 0.0f;
    } else if (!mesh.texcoords.empty()) {
        LOG(WARNING) << "b3dm mesh texture coordinates ignored, count does not match the vertices, mesh:"
                     << meshIndex;
    }

    const std::shared_ptr<MemoryTexture> texture = mesh.material ? mesh.material->texture : nullptr;
    if (texture) {
        if (!texture->valid())
            LOG(WARNING) << "b3dm mesh texture without pixels left out, mesh:" << meshIndex << " texture:" << texture->name;
        else if (out.texcoords.empty())
            LOG(WARNING) << "b3dm mesh texture without texture coordinates left out, mesh:" << meshIndex;
        else
            out.texture = texture.get();
    }
    return true;
}

// glTF is y-up; a 3D Tiles client turns it to z-up by +90 degrees about x, so (x, y, z) is written
// as (x, z, -y).
void putYUp(std::vector<float>& out, const osg::Vec3d& v) {
    out.push_back(float(v.x()));
    out.push_back(float(v.z()));
    out.push_back(float(-v.y()));
}

void putU32(std::string& out, uint32_t v) {
    char b[4];
    std::memcpy(b, &v, 4);
    out.append(b, 4);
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
    std::vector<TileFrameMesh> prepared;
    for (size_t i = 0; i < meshes.size(); ++i) {
        if (!meshes[i]) continue;
        TileFrameMesh m;
        if (toTileFrame(*meshes[i], i, tileTransform, tileInverse, m)) prepared.push_back(std::move(m));
    }
    if (prepared.empty()) return true;

    for (const TileFrameMesh& m : prepared)
        for (const osg::Vec3d& p : m.points) tileBox.expandBy(p);
    const osg::Vec3d centre = tileBox.center();

    std::vector<GlbMesh> glbMeshes(prepared.size());
    for (size_t k = 0; k < prepared.size(); ++k) {
        TileFrameMesh& src = prepared[k];
        GlbMesh& dst = glbMeshes[k];
        dst.positions.reserve(src.points.size() * 3);
        for (const osg::Vec3d& p : src.points) putYUp(dst.positions, p - centre);
        dst.normals.reserve(src.normals.size() * 3);
        for (const osg::Vec3d& v : src.normals) putYUp(dst.normals, v);
        dst.texcoords = std::move(src.texcoords);
        dst.indices = std::move(src.indices);
        dst.texture = src.texture;
    }
    std::string glb;
    if (!encodeGlb(glbMeshes, jpegQuality, glb)) {
        LOG(ERROR) << "b3dm texture encoding failed";
        return false;
    }
    if (glb.size() > UINT32_MAX - 1024) {
        LOG(ERROR) << "b3dm content too large, bytes:" << glb.size();
        return false;
    }
    bytes = frameB3dm(centre, glb);
    return true;
}

std::string frameB3dm(const osg::Vec3d& rtcCenter, const std::string& glb) {
    constexpr size_t kHeader = 28;
    nlohmann::json table = {{"BATCH_LENGTH", 0},
                            {"RTC_CENTER", {rtcCenter.x(), rtcCenter.y(), rtcCenter.z()}}};
    std::string featureJson = table.dump();
    featureJson.append((8 - (kHeader + featureJson.size()) % 8) % 8, ' ');

    std::string out;
    out.reserve(kHeader + featureJson.size() + glb.size());
    out += "b3dm";
    putU32(out, 1);
    putU32(out, uint32_t(kHeader + featureJson.size() + glb.size()));
    putU32(out, uint32_t(featureJson.size()));
    putU32(out, 0);  // feature table binary
    putU32(out, 0);  // batch table JSON
    putU32(out, 0);  // batch table binary
    out += featureJson;
    out += glb;
    return out;
}

}  // namespace Cesium
}  // namespace PELK
