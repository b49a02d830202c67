/*
 * Turns one loaded OpenSceneGraph scene into the program's meshes and materials while walking it.
 * Before each node, mayDescend counts visits and depth and stops runaway graphs. PagedLOD nodes
 * add child file paths, and each Geode hands its drawables to createMesh. createMesh finds the
 * material and texture in the state sets from the drawable upward, reads the arrays through the
 * checked readers, and moves vertices and normals by the current path's matrix. Materials are
 * cached per image and per colour for the visitor's lifetime, so the meshes of one file share
 * them.
 */
#include "input/osgb/LoaderVisitor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>

#include <glog/logging.h>
#include <osg/Geometry>
#include <osg/Material>
#include <osg/Texture2D>
#include <osg/Transform>
#include <osgUtil/SmoothingVisitor>

#include "core/Material.h"
#include "core/Mesh.h"
#include "core/Texture.h"
#include "input/FiniteMesh.h"
#include "input/osgb/GeometryArrays.h"
#include "input/osgb/ImagePixels.h"
#include "platform/util/InputWarning.h"
#include "platform/util/Util.h"

namespace PELK {

namespace {

const char* const kChildExtension = ".osgb";

// The stored child name as a path below the file's folder: "\" (written on Windows) becomes "/".
// Only .osgb names are taken, and no URL, so that a file cannot make the reader fetch from the
// network or run another of OpenSceneGraph's loaders.
bool childFileName(std::string name, std::string& out) {
    // Backslashes are replaced before the URL and extension tests, so both separators are treated
    // alike.
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.find("://") != std::string::npos) return false;
    const size_t extLength = std::char_traits<char>::length(kChildExtension);
    // The name must be longer than the extension, so a bare ".osgb" is refused.
    if (name.size() <= extLength) return false;
    // The extension is compared case-insensitively, so "TILE.OSGB" is accepted.
    for (size_t i = 0; i < extLength; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - extLength + i])) != kChildExtension[i])
            return false;
    out = name;
    return true;
}

// Area-weighted vertex normals, shared between vertices at one position, from OpenSceneGraph's
// smoothing. It runs on a geometry of the checked triangles only, since it indexes the vertex array
// with the primitive sets' indices unchecked.
void smoothNormals(const std::vector<osg::Vec3d>& positions, const std::vector<osg::Vec3ui>& triangles,
                   std::vector<osg::Vec3f>& normals) {
    // Without triangles the normals stay empty.
    if (triangles.empty()) return;
    osg::ref_ptr<osg::Geometry> clean = new osg::Geometry;
    // The array has one entry per position, so every triangle index, already checked against that
    // count, is in range.
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(static_cast<unsigned>(positions.size()));
    // The smoothing sorts positions, which a NaN would disorder; such vertices are used by no
    // triangle here and stand at the origin instead.
    for (size_t i = 0; i < positions.size(); ++i) {
        const osg::Vec3d& p = positions[i];
        const bool finite = std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
        (*vertices)[i] = finite ? osg::Vec3f(p) : osg::Vec3f();
    }
    clean->setVertexArray(vertices);
    osg::ref_ptr<osg::DrawElementsUInt> list = new osg::DrawElementsUInt(GL_TRIANGLES);
    list->reserve(triangles.size() * 3);
    for (const auto& t : triangles)
        for (int c = 0; c < 3; ++c) list->push_back(t[c]);
    clean->addPrimitiveSet(list);
    osgUtil::SmoothingVisitor::smooth(*clean, osg::PI);
    // The normals are taken only if the resulting array is per vertex with one entry per position.
    // Otherwise the normals stay empty.
    readNormals(clean->getNormalArray(), positions.size(), normals);
}

}  // namespace

// Every child is visited, not only the level of detail in range, so all loaded levels are read.
LoaderVisitor::LoaderVisitor(OsgbFile& file, std::string folder, const LoaderOptions& options)
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN),
      file_(file),
      folder_(std::move(folder)),
      options_(options) {}

bool LoaderVisitor::mayDescend() {
    // The counter counts every call, refused ones included, across the whole walk.
    ++visits_;
    if (visits_ <= maxVisits && getNodePath().size() <= maxDepth) return true;
    // The limit is logged once per visitor, however many nodes are refused.
    if (!limitLogged_) {
        LOG_INPUT_WARNING << "scene graph too deep or too large, not descended further; visits:" << visits_
                          << " depth:" << getNodePath().size();
        limitLogged_ = true;
    }
    return false;
}

void LoaderVisitor::apply(osg::Node& node) {
    if (mayDescend()) traverse(node);
}

void LoaderVisitor::apply(osg::PagedLOD& node) {
    if (!mayDescend()) return;
    if (node.getRangeList().empty()) LOG(WARNING) << "empty rangelist";
    // Child file names are collected before the children already in memory are traversed.
    for (unsigned int i = 0; i < node.getNumFileNames(); ++i) {
        const std::string& stored = node.getFileName(i);
        if (stored.empty()) continue;
        std::string name;
        if (!childFileName(stored, name)) {
            LOG_INPUT_WARNING << "child file name not taken:" << stored;
            continue;
        }
        // Child names are relative to the folder of the file being read.
        file_.children.push_back({Util::pathCombine(folder_, name)});
    }
    traverse(node);
}

void LoaderVisitor::apply(osg::Geode& node) {
    // In a structure-only read Geodes are skipped before being counted as visits.
    if (options_.structureOnly || !mayDescend()) return;
    for (unsigned int i = 0; i < node.getNumDrawables(); ++i) {
        osg::Drawable* drawable = node.getDrawable(i);
        if (!drawable) continue;
        std::shared_ptr<Mesh> mesh = createMesh(*drawable);
        // Null meshes and meshes whose triangles were all left out are discarded.
        if (mesh && !mesh->triangles.empty()) file_.meshes.push_back(std::move(mesh));
    }
}

LoaderVisitor::DrawableState LoaderVisitor::readStateSet(osg::Drawable& drawable) {
    DrawableState result;
    // Each slot is filled only while empty, so the drawable's own state wins, then its nearest
    // ancestor's.
    auto look = [&](const osg::StateSet* state) {
        if (!state) return;
        if (!result.material)
            result.material = dynamic_cast<const osg::Material*>(state->getAttribute(osg::StateAttribute::MATERIAL));
        if (!result.texture)
            result.texture =
                dynamic_cast<const osg::Texture2D*>(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    };
    look(drawable.getStateSet());
    const osg::NodePath& path = getNodePath();
    // The walk goes from the current node up to the root.
    for (auto it = path.rbegin(); it != path.rend(); ++it) look((*it)->getStateSet());
    return result;
}

std::shared_ptr<Material> LoaderVisitor::texturedMaterial(const DrawableState& state) {
    if (!state.material) {
        LOG_INPUT_WARNING << "empty Material";
        return nullptr;
    }
    // state.texture is never null here, because createMesh calls this only when a texture was
    // found.
    const osg::Image* image = state.texture->getImage();
    if (!image) {
        LOG_INPUT_WARNING << "empty image";
        return nullptr;
    }
    // A missing osg::Material returns before the cache, so that case is logged at every drawable.
    auto cached = materials_.find(image);
    if (cached != materials_.end()) return cached->second;
    // The entry is made before the image is read. On failure it stays null, so later drawables
    // with the same image get null from the find above without reading or logging again.
    std::shared_ptr<Material>& slot = materials_[image];

    ImagePixels pixels = copyImagePixels(*image);
    switch (pixels.status) {
        case ImagePixels::Ok:
            break;
        case ImagePixels::UnsupportedFormat:
            LOG(ERROR) << "un suppported  pixel format:" << image->getPixelFormat() << std::endl;
            return nullptr;
        case ImagePixels::UnsupportedDataType:
            LOG_INPUT_WARNING << "unsupported image data type:" << image->getDataType();
            return nullptr;
        case ImagePixels::Invalid:
            LOG_INPUT_WARNING << "invalid image:" << image->s() << "x" << image->t()
                              << " row step:" << image->getRowStepInBytes();
            return nullptr;
    }
    auto result = std::make_shared<Material>();
    // The texture is paired with the front diffuse colour.
    result->color = state.material->getDiffuse(osg::Material::FRONT);
    auto diffuse = std::make_shared<Texture>();
    diffuse->width = pixels.width;
    diffuse->height = pixels.height;
    diffuse->channels = pixels.channels;
    diffuse->pixels = std::move(pixels.words);
    result->diffuseTexture = diffuse;
    slot = result;
    return result;
}

std::shared_ptr<Material> LoaderVisitor::untexturedMaterial(const osg::Material* material,
                                                            const osg::Geometry& geometry, Mesh& mesh) {
    // Without an osg::Material the colour starts as opaque white.
    osg::Vec4f colour = material ? material->getDiffuse(osg::Material::FRONT) : osg::Vec4f(1, 1, 1, 1);
    const osg::Material::ColorMode mode = material ? material->getColorMode() : osg::Material::OFF;
    const bool arrayColours =
        !material || mode == osg::Material::DIFFUSE || mode == osg::Material::AMBIENT_AND_DIFFUSE;
    std::vector<osg::Vec4f> colours;
    const osg::Array* colourArray = geometry.getColorArray();
    if (arrayColours && readColors(colourArray, mesh.vertices.size(), colours)) {
        // colourArray is not null here, since readColors succeeded.
        if (colourArray->getBinding() == osg::Array::BIND_OVERALL) {
            colour = colours.front();
        } else {
            // Per-vertex colours carry the shading. The material turns white, and the alpha
            // channel of the array is not kept.
            colour.set(1, 1, 1, 1);
            mesh.colors.resize(colours.size());
            for (size_t i = 0; i < colours.size(); ++i)
                mesh.colors[i].set(colours[i].r(), colours[i].g(), colours[i].b());
        }
    }
    auto made = std::make_shared<Material>();
    made->color = colour;
    // A colour that is not a number would disorder the cache.
    if (!std::isfinite(colour.r() + colour.g() + colour.b() + colour.a())) return made;
    // Equal colours share one material. The first one made for a colour is kept.
    std::shared_ptr<Material>& slot = colours_[colour];
    if (!slot) slot = made;
    return slot;
}

std::shared_ptr<Mesh> LoaderVisitor::createMesh(osg::Drawable& drawable) {
    // The texture is read before the geometry, so a drawable whose image can't be read is skipped
    // early.
    const DrawableState state = readStateSet(drawable);
    std::shared_ptr<Material> material;
    if (state.texture) {
        material = texturedMaterial(state);
        if (!material) return nullptr;
    }
    osg::Geometry* geometry = drawable.asGeometry();
    // A drawable that is not a geometry, or has no vertex array, gives no mesh.
    if (!geometry || !geometry->getVertexArray()) return nullptr;

    std::vector<osg::Vec3d> positions;
    if (!readPositions(geometry->getVertexArray(), positions)) {
        LOG_INPUT_WARNING << "unsupported vertex array type:" << geometry->getVertexArray()->getType();
        return nullptr;
    }
    // Triangle indices are stored as 32-bit unsigned values, so larger vertex arrays can't be
    // indexed.
    if (positions.size() > UINT32_MAX) {
        LOG_INPUT_WARNING << "too many vertices:" << positions.size();
        return nullptr;
    }
    const size_t count = positions.size();
    auto mesh = std::make_shared<Mesh>();
    // A textured mesh needs one (u, v) per vertex. An untextured one never reads texture
    // coordinates.
    if (material && !readTexCoords(geometry->getTexCoordArray(0), count, mesh->uvs)) {
        if (geometry->getTexCoordArray(0))
            LOG_INPUT_WARNING << "unsupported texture coordinates, type:" << geometry->getTexCoordArray(0)->getType()
                              << " count:" << geometry->getTexCoordArray(0)->getNumElements() << " vertices:" << count;
        return nullptr;
    }

    for (unsigned int i = 0; i < geometry->getNumPrimitiveSets(); ++i) {
        const osg::PrimitiveSet* set = geometry->getPrimitiveSet(i);
        if (!set) continue;
        // Triangles of all sets are appended to one list, and their dropped counts add to the
        // file's total.
        const TriangleReadResult read = readTriangles(*set, count, mesh->triangles);
        if (read.status == TriangleReadResult::NotTriangles)
            LOG(WARNING) << "mode is not triangles";
        else if (read.status == TriangleReadResult::UnsupportedSet)
            LOG_INPUT_WARNING << "unsupported primitive set type:" << set->getType();
        file_.droppedTriangles += read.dropped;
    }

    // The path being visited, so that a drawable shared under several transforms lands at each.
    const osg::Matrixd world = osg::computeLocalToWorld(getNodePath());
    // An identity matrix skips the per-vertex multiply.
    const bool identity = world.isIdentity();
    mesh->vertices.resize(count);
    // Positions are narrowed to float only after the transform.
    for (size_t i = 0; i < count; ++i) mesh->vertices[i] = osg::Vec3f(identity ? positions[i] : world.preMult(positions[i]));
    file_.droppedTriangles += dropNonFiniteTriangles(mesh->vertices, mesh->triangles);

    const osg::Array* normalArray = geometry->getNormalArray();
    if (!readNormals(normalArray, count, mesh->normals)) {
        if (normalArray && normalArray->getBinding() != osg::Array::BIND_OFF)
            LOG(WARNING) << "normal array not usable, normals smoothed; type:" << normalArray->getType()
                         << " binding:" << normalArray->getBinding() << " count:" << normalArray->getNumElements();
        // Smoothing runs on the untransformed positions, so the smoothed normals go through the
        // same transform below as read ones.
        smoothNormals(positions, mesh->triangles, mesh->normals);
    }

    if (!identity && !mesh->normals.empty()) {
        // Normals follow the inverse transpose, so that they stay perpendicular under scaling and shear.
        osg::Matrixd inverse;
        if (inverse.invert(world)) {
            for (auto& n : mesh->normals) {
                osg::Vec3d turned = osg::Matrixd::transform3x3(inverse, osg::Vec3d(n));
                // A zero-length normal is left at zero instead of being divided by zero.
                if (turned.length2() > 0.0) turned.normalize();
                n = osg::Vec3f(turned);
            }
        } else {
            // A singular matrix, such as a scale of 0 on one axis, has no inverse, so no normals
            // can be given.
            LOG(WARNING) << "singular world matrix, normals dropped";
            mesh->normals.clear();
        }
    }
    // This comes after the vertices are sized, because the colour array is checked against the
    // mesh's vertex count.
    if (!material) material = untexturedMaterial(state.material, *geometry, *mesh);
    dropNonFiniteVertices(*mesh);  // used by no triangle now; they would only widen the box
    mesh->material = material;
    mesh->computeBound();
    return mesh;
}

}  // namespace PELK
