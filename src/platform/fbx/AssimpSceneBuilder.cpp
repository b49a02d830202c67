/*
 * Converts a scene read by assimp into the FBX layer's Scene. Global metadata gives the axis
 * system and unit, and materials become SurfaceMaterials whose textures are keyed by the raw FBX
 * property they connect to. The node tree is rebuilt with assimp's FBX helper nodes folded back
 * into each node's local and geometric transforms. Each distinct list of assimp mesh indices
 * becomes one merged layer mesh, so nodes with the same list share it. Materials must be read
 * before nodes, because mesh groups index the material table. The importer is then kept in an
 * AssimpSource, so triangulate can later run assimp's triangulation and refill only the merged
 * meshes that had polygons.
 */
#include "platform/fbx/AssimpSceneBuilder.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/metadata.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "platform/fbx/FbxScene.h"

namespace PELK {
namespace Fbx {

namespace {

// assimp splits a node's pivots, offsets and geometric transforms into helper nodes named
// "<node>_$AssimpFbx$_<component>", chained above the node (geometric inverses below it).
constexpr char helperMark[] = "_$AssimpFbx$_";
// The material assimp gives geometry that has none.
constexpr char assimpDefaultMaterial[] = "DefaultMaterial";

enum class HelperKind { None, Transform, Geometric, GeometricInverse };

// Example: "Cube_$AssimpFbx$_RotationPivot" is Transform, "Cube_$AssimpFbx$_GeometricTranslation"
// is Geometric, and "Cube_$AssimpFbx$_GeometricTranslationInverse" is GeometricInverse.
HelperKind helperKind(const aiString& name) {
    const char* mark = std::strstr(name.C_Str(), helperMark);
    if (!mark) return HelperKind::None;
    // sizeof counts the terminating null, so subtracting 1 lands on the first character after the
    // mark.
    const std::string component(mark + sizeof(helperMark) - 1);
    if (component.rfind("Geometric", 0) != 0) return HelperKind::Transform;
    return component.find("Inverse") != std::string::npos ? HelperKind::GeometricInverse : HelperKind::Geometric;
}

// assimp matrices take column vectors; the layer's take row vectors.
Matrixd toMatrix(const aiMatrix4x4& m) {
    // Transposes: assimp's column i (a_i, b_i, c_i, d_i) becomes row i, so the translation a4, b4,
    // c4 lands in the last row.
    return Matrixd(m.a1, m.b1, m.c1, m.d1, m.a2, m.b2, m.c2, m.d2, m.a3, m.b3, m.c3, m.d3, m.a4, m.b4, m.c4, m.d4);
}

// The first entry with the key decides the result: a null value or a non-numeric type gives false
// rather than searching on. A uint64 above 2^53 loses precision as a double.
bool metadataNumber(const aiMetadata* meta, const char* key, double& value) {
    if (!meta) return false;
    for (unsigned i = 0; i < meta->mNumProperties; ++i) {
        if (std::strcmp(meta->mKeys[i].C_Str(), key) != 0) continue;
        const aiMetadataEntry& entry = meta->mValues[i];
        if (!entry.mData) return false;
        switch (entry.mType) {
        case AI_BOOL: value = *static_cast<const bool*>(entry.mData) ? 1.0 : 0.0; return true;
        case AI_INT32: value = *static_cast<const int32_t*>(entry.mData); return true;
        case AI_UINT64: value = static_cast<double>(*static_cast<const uint64_t*>(entry.mData)); return true;
        case AI_FLOAT: value = *static_cast<const float*>(entry.mData); return true;
        case AI_DOUBLE: value = *static_cast<const double*>(entry.mData); return true;
        default: return false;
        }
    }
    return false;
}

std::string metadataText(const aiMetadata* meta, const char* key) {
    aiString text;
    // Get fails both when the key is absent and when the entry is not a string, and either gives
    // an empty result.
    if (meta && meta->Get(key, text)) return text.C_Str();
    return std::string();
}

void readGlobalSettings(const aiScene& source, Scene& scene) {
    const aiMetadata* meta = source.mMetaData;
    AxisSystem axis;  // FBX's default: Y up, front +Z, X to the side
    double value = 0.0;
    bool stated = false;
    // Values are truncated to int. stated records whether the file gave any of the six keys, so an
    // unstated default is never checked.
    const auto take = [&](const char* key, int& field) {
        if (!metadataNumber(meta, key, value)) return;
        field = static_cast<int>(value);
        stated = true;
    };
    take("UpAxis", axis.up);
    take("UpAxisSign", axis.upSign);
    take("FrontAxis", axis.front);
    take("FrontAxisSign", axis.frontSign);
    take("CoordAxis", axis.coord);
    take("CoordAxisSign", axis.coordSign);
    // An inconsistent set of stated values is replaced by completedFromUp with zUpRightHanded as
    // the argument, and the change is recorded as a check detail.
    if (stated && !axis.valid()) {
        const AxisSystem completed = axis.completedFromUp(AxisSystem::zUpRightHanded());
        scene.addCheckDetail("global settings state an inconsistent axis system (" + axis.describe() +
                             "), taken as " + completed.describe());
        axis = completed;
    }
    scene.setAxisSystem(axis);

    double unit = 1.0;  // centimetres, FBX's default
    // An absent key silently keeps 1. Zero, a negative value, NaN or infinity also keep 1, but add
    // a check detail.
    if (metadataNumber(meta, "UnitScaleFactor", value)) {
        if (std::isfinite(value) && value > 0.0) {
            unit = value;
        } else {
            std::ostringstream text;
            text << "global settings state the unit scale factor " << value << ", taken as 1 (centimetres)";
            scene.addCheckDetail(text.str());
        }
    }
    scene.setUnitScaleFactor(unit);
}

bool isAssimpDefaultMaterial(const aiMaterial& material) {
    aiString name;
    // Only a material named exactly "DefaultMaterial" qualifies.
    if (material.Get(AI_MATKEY_NAME, name) != AI_SUCCESS || std::strcmp(name.C_Str(), assimpDefaultMaterial) != 0)
        return false;
    for (unsigned i = 0; i < material.mNumProperties; ++i) {
        const char* key = material.mProperties[i]->mKey.C_Str();
        // A file material that happens to have that name still carries raw FBX properties or
        // texture keys, so it is kept.
        if (std::strncmp(key, "$raw.", 5) == 0 || std::strncmp(key, "$tex.", 5) == 0) return false;
    }
    return true;
}

// readMaterials must run first, because group reads materials_ while readNodes walks the tree.
// Accumulates its results in groups_, in the order meshes are created.
class Builder {
public:
    Builder(const aiScene& source, Scene& scene) : source_(source), scene_(scene) {}

    void readMaterials();
    void readNodes();
    // The meshes made from several assimp meshes each, with their assimp mesh indices.
    std::vector<std::pair<Mesh*, std::vector<unsigned>>> meshGroups() const { return groups_; }
    // The layer's material of every assimp material index (null for assimp's default).
    const std::vector<SurfaceMaterial*>& materialTable() const { return materials_; }

private:
    // slots holds the distinct non-null materials of the group's assimp meshes, in first-seen
    // order. It becomes each using node's material list, and the mesh's material indices point
    // into it.
    struct Group {
        Mesh* mesh = nullptr;
        std::vector<SurfaceMaterial*> slots;
    };
    FileTexture* texture(const std::string& key, const std::string& fileName, const aiTexture* embedded);
    Group& group(const std::vector<unsigned>& meshes, const std::string& nodeName);

    const aiScene& source_;
    Scene& scene_;
    std::vector<SurfaceMaterial*> materials_;  // by assimp material index; null for assimp's default
    // Keyed by the raw file value ("*3" or a file name), so repeated references share one
    // FileTexture.
    std::map<std::string, FileTexture*> textures_;
    // Keyed by the exact ordered list of assimp mesh indices, which is what makes instances share
    // a mesh.
    std::map<std::vector<unsigned>, Group> byMeshes_;
    std::vector<std::pair<Mesh*, std::vector<unsigned>>> groups_;
};

FileTexture* Builder::texture(const std::string& key, const std::string& fileName, const aiTexture* embedded) {
    // operator[] inserts a null slot on first use, and the texture is created into it once.
    auto& slot = textures_[key];
    if (slot) return slot;
    slot = scene_.createTexture(fileName);
    // Only compressed images (a file's bytes) are kept; FBX embeds nothing else.
    if (embedded && embedded->mHeight == 0 && embedded->pcData && embedded->mWidth > 0) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(embedded->pcData);
        slot->content.assign(bytes, bytes + embedded->mWidth);
    }
    return slot;
}

void Builder::readMaterials() {
    // Sized to every material index so lookups by mMaterialIndex stay in range; skipped materials
    // stay null.
    materials_.assign(source_.mNumMaterials, nullptr);
    for (unsigned m = 0; m < source_.mNumMaterials; ++m) {
        const aiMaterial* in = source_.mMaterials[m];
        if (!in || isAssimpDefaultMaterial(*in)) continue;
        aiString name;
        // The result is unchecked, so a failed read leaves the name empty.
        in->Get(AI_MATKEY_NAME, name);
        SurfaceMaterial* out = scene_.createMaterial(name.C_Str());
        materials_[m] = out;
        aiColor3D diffuse;
        if (in->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) == AI_SUCCESS)
            out->diffuseColor = osg::Vec3d(diffuse.r, diffuse.g, diffuse.b);
        float opacity = 1.0f;
        if (in->Get(AI_MATKEY_OPACITY, opacity) == AI_SUCCESS) out->opacity = opacity;
        // Textures by the property they are connected to: "$raw.<property>|file", holding the
        // file name or "*<n>" for the n-th embedded image.
        for (unsigned i = 0; i < in->mNumProperties; ++i) {
            const aiMaterialProperty* property = in->mProperties[i];
            const std::string key = property->mKey.C_Str();
            const std::string prefix = "$raw.", suffix = "|file";
            // The key must be longer than prefix plus suffix, so the property name is never empty.
            // Example: "$raw.DiffuseColor|file" gives "DiffuseColor".
            if (property->mType != aiPTI_String || key.size() <= prefix.size() + suffix.size() ||
                key.compare(0, prefix.size(), prefix) != 0 ||
                key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            aiString value;
            if (aiGetMaterialString(in, key.c_str(), property->mSemantic, property->mIndex, &value) != AI_SUCCESS)
                continue;
            const std::string file = value.C_Str();
            const std::string propertyName = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
            // When several texture properties map to one name, the first one found wins.
            if (out->propertyTextures.count(propertyName)) continue;
            FileTexture* texture = nullptr;
            // "*" alone has size 1 and falls through to be treated as a file name.
            if (file.size() > 1 && file[0] == '*') {
                char* end = nullptr;
                const unsigned long n = std::strtoul(file.c_str() + 1, &end, 10);
                // Example: "*3" gives n = 3. Trailing non-digits, n at or past mNumTextures, or a
                // null texture skip the property.
                if (*end != '\0' || n >= source_.mNumTextures || !source_.mTextures[n]) continue;
                const aiTexture* embedded = source_.mTextures[n];
                // Keyed by "*3" rather than by the embedded file name, so uses of one embedded
                // image share one texture.
                texture = this->texture(file, embedded->mFilename.C_Str(), embedded);
            } else if (!file.empty()) {
                texture = this->texture(file, file, nullptr);
            }
            if (texture) out->propertyTextures[propertyName] = texture;
        }
    }
}

// The key of a position: its three floats, with -0 folded into +0.
struct PositionKey {
    // Bit patterns make equality exact; two NaNs with the same bits compare equal.
    std::array<uint32_t, 3> bits;
    bool operator==(const PositionKey& o) const { return bits == o.bits; }
};
struct PositionHash {
    size_t operator()(const PositionKey& k) const {
        return (static_cast<size_t>(k.bits[0]) * 73856093u) ^ (static_cast<size_t>(k.bits[1]) * 19349663u) ^
               (static_cast<size_t>(k.bits[2]) * 83492791u);
    }
};
PositionKey positionKey(const aiVector3D& v) {
    PositionKey key;
    // Adding +0.0f turns -0 into +0 under IEEE rounding, so both zeros weld into one point.
    const float xyz[3] = {v.x + 0.0f, v.y + 0.0f, v.z + 0.0f};
    std::memcpy(key.bits.data(), xyz, sizeof(xyz));
    return key;
}

// Per-corner values become per-control-point values when every corner of a control point has
// the same value (the file stored them that way, or they agree); otherwise they stay per corner.
template <typename T>
void setLayer(LayerElement<T>& layer, std::vector<T> corners, const std::vector<int>& cornerPoints, size_t points) {
    layer = LayerElement<T>();
    layer.mapping = Mapping::ByControlPoint;
    std::vector<T> perPoint(points);
    std::vector<bool> seen(points, false);
    for (size_t i = 0; i < corners.size(); ++i) {
        const auto c = static_cast<size_t>(cornerPoints[i]);
        if (!seen[c]) {
            perPoint[c] = corners[i];
            seen[c] = true;
        } else if (!(perPoint[c] == corners[i])) {
            layer.mapping = Mapping::ByPolygonVertex;
            break;
        }
    }
    layer.direct = layer.mapping == Mapping::ByControlPoint ? std::move(perPoint) : std::move(corners);
}

// Rebuilds the mesh from the assimp meshes of one FBX geometry (assimp makes one per material).
void fillMesh(const aiScene& source, const std::vector<unsigned>& meshes,
              const std::vector<SurfaceMaterial*>& materials, const std::vector<SurfaceMaterial*>& slots, Mesh& mesh,
              Scene& scene, const std::string& nodeName) {
    // Meshes with assimp's default material, or with an index out of range, get this index.
    const int noMaterial = static_cast<int>(slots.size());  // one past the slots: no material
    std::unordered_map<PositionKey, int, PositionHash> pointOf;
    std::vector<osg::Vec3d> points;
    std::vector<int> corners, starts, polygonMaterial;
    std::vector<osg::Vec3d> normals;
    std::vector<osg::Vec2d> uvs;
    // Normals or UVs are kept only when every merged mesh has them, so the per-corner arrays stay
    // aligned with corners.
    bool hasNormals = true, hasUVs = true;
    for (unsigned index : meshes) {
        const aiMesh* m = source.mMeshes[index];
        hasNormals = hasNormals && m->HasNormals();
        hasUVs = hasUVs && m->HasTextureCoords(0);
    }
    size_t ignored = 0;
    for (unsigned index : meshes) {
        const aiMesh* m = source.mMeshes[index];
        int slot = noMaterial;
        if (m->mMaterialIndex < materials.size() && materials[m->mMaterialIndex]) {
            for (size_t s = 0; s < slots.size(); ++s)
                if (slots[s] == materials[m->mMaterialIndex]) slot = static_cast<int>(s);
        }
        for (unsigned f = 0; f < m->mNumFaces; ++f) {
            const aiFace& face = m->mFaces[f];
            // Points, lines and faces with an index past the vertex count are counted and skipped.
            bool usable = face.mNumIndices >= 3 && face.mIndices;
            for (unsigned k = 0; usable && k < face.mNumIndices; ++k) usable = face.mIndices[k] < m->mNumVertices;
            if (!usable) {
                ++ignored;
                continue;
            }
            starts.push_back(static_cast<int>(corners.size()));
            polygonMaterial.push_back(slot);
            for (unsigned k = 0; k < face.mNumIndices; ++k) {
                const unsigned v = face.mIndices[k];
                // Positions are welded by exact bits across all the merged meshes, rebuilding the
                // shared control points that assimp split per corner and per material. Example:
                // two faces from different assimp meshes meeting at one position share one control
                // point.
                const auto inserted = pointOf.emplace(positionKey(m->mVertices[v]), static_cast<int>(points.size()));
                if (inserted.second) {
                    const aiVector3D& p = m->mVertices[v];
                    points.emplace_back(p.x, p.y, p.z);
                }
                corners.push_back(inserted.first->second);
                // Normals and UVs stay per corner here; setLayer decides below whether they can
                // become per control point.
                if (hasNormals) normals.emplace_back(m->mNormals[v].x, m->mNormals[v].y, m->mNormals[v].z);
                if (hasUVs) uvs.emplace_back(m->mTextureCoords[0][v].x, m->mTextureCoords[0][v].y);
            }
        }
    }
    if (ignored > 0)
        scene.addCheckDetail("mesh of node " + nodeName + ": " + std::to_string(ignored) +
                             " points, lines or broken faces ignored");
    size_t nonFinite = 0;
    // Non-finite points are counted and reported but kept.
    for (const osg::Vec3d& p : points)
        nonFinite += !(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
    if (nonFinite > 0)
        scene.addCheckDetail("mesh of node " + nodeName + ": " + std::to_string(nonFinite) +
                             " control points are not finite");

    mesh.controlPoints = std::move(points);
    mesh.polygonVertices = std::move(corners);
    mesh.polygonStarts = std::move(starts);
    mesh.materials = MaterialElement();
    bool oneMaterial = true;
    // With no polygons, the single index is noMaterial.
    for (int m : polygonMaterial) oneMaterial = oneMaterial && m == polygonMaterial.front();
    if (oneMaterial) {
        mesh.materials.mapping = Mapping::AllSame;
        mesh.materials.indices.assign(1, polygonMaterial.empty() ? noMaterial : polygonMaterial.front());
    } else {
        mesh.materials.mapping = Mapping::ByPolygon;
        mesh.materials.indices = std::move(polygonMaterial);
    }
    mesh.normals = LayerElement<osg::Vec3d>();
    mesh.uvs = LayerElement<osg::Vec2d>();
    if (hasNormals) setLayer(mesh.normals, std::move(normals), mesh.polygonVertices, mesh.controlPoints.size());
    if (hasUVs) setLayer(mesh.uvs, std::move(uvs), mesh.polygonVertices, mesh.controlPoints.size());
}

// A second node with the same index list gets the existing mesh and slots.
Builder::Group& Builder::group(const std::vector<unsigned>& meshes, const std::string& nodeName) {
    Group& g = byMeshes_[meshes];
    if (g.mesh) return g;  // another node holds the same geometry: an instance
    for (unsigned index : meshes) {
        const aiMesh* m = source_.mMeshes[index];
        if (m->mMaterialIndex >= materials_.size()) continue;
        SurfaceMaterial* material = materials_[m->mMaterialIndex];
        // Null materials count as known, so assimp's default never becomes a slot.
        bool known = !material;
        for (SurfaceMaterial* s : g.slots) known = known || s == material;
        if (!known) g.slots.push_back(material);
    }
    g.mesh = scene_.createMesh();
    fillMesh(source_, meshes, materials_, g.slots, *g.mesh, scene_, nodeName);
    // Each mesh is recorded exactly once, with its index list, for later re-triangulation.
    groups_.emplace_back(g.mesh, meshes);
    return g;
}

void Builder::readNodes() {
    Node* root = scene_.rootNode();
    root->name = source_.mRootNode->mName.C_Str();
    // The root's own transform is taken directly; the root is never treated as a helper.
    root->localTransform = toMatrix(source_.mRootNode->mTransformation);

    struct Item {
        const aiNode* node;
        Node* parent;
        Matrixd carried;    // helper transforms above the node, innermost first
        Matrixd geometric;  // geometric helpers above the node
        bool hasGeometric;
    };
    // An explicit stack in place of recursion. Children are pushed in reverse so they are popped
    // in file order.
    std::vector<Item> stack;
    const auto pushChildren = [&](const aiNode* node, Node* parent, const Matrixd& carried, const Matrixd& geometric,
                                  bool hasGeometric) {
        for (unsigned i = node->mNumChildren; i-- > 0;)
            if (node->mChildren[i]) stack.push_back({node->mChildren[i], parent, carried, geometric, hasGeometric});
    };
    pushChildren(source_.mRootNode, root, Matrixd(), Matrixd(), false);
    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const aiNode* in = item.node;
        const Matrixd own = toMatrix(in->mTransformation);
        switch (helperKind(in->mName)) {
        case HelperKind::Transform:
            // With row vectors, own * carried applies the inner helper first. Example: helpers H1
            // then H2 above node N give N the product ownN * own2 * own1.
            pushChildren(in, item.parent, own * item.carried, item.geometric, item.hasGeometric);
            continue;
        case HelperKind::Geometric:
            // Geometric helpers accumulate separately and mark the chain, so the node's own matrix
            // goes to its geometric transform.
            pushChildren(in, item.parent, item.carried, own * item.geometric, true);
            continue;
        case HelperKind::GeometricInverse:
            // Undoes the geometric transform for the children, which never get it here.
            pushChildren(in, item.parent, item.carried, item.geometric, item.hasGeometric);
            continue;
        case HelperKind::None:
            break;
        }
        Node* node = scene_.createNode(in->mName.C_Str(), item.parent);
        if (item.hasGeometric) {
            // When a geometric helper was seen, the local transform is only the carried helpers,
            // and own joins the geometric product.
            node->localTransform = item.carried;
            node->geometricTransform = own * item.geometric;
        } else {
            node->localTransform = own * item.carried;
        }
        std::vector<unsigned> meshes;
        // Indices past mNumMeshes and null meshes are dropped, so a node with only bad indices
        // gets no mesh.
        for (unsigned i = 0; i < in->mNumMeshes; ++i)
            if (in->mMeshes[i] < source_.mNumMeshes && source_.mMeshes[in->mMeshes[i]])
                meshes.push_back(in->mMeshes[i]);
        if (!meshes.empty()) {
            Group& g = group(meshes, node->name);
            node->attribute = NodeAttribute::Mesh;
            node->mesh = g.mesh;
            node->materials = g.slots;
            // The first node to use a mesh becomes its owner; triangulate later takes the name and
            // slots from it.
            if (!g.mesh->node) g.mesh->node = node;
        }
        // A real node's children start with identity matrices, because helper chains only run from
        // a parent down to one node.
        pushChildren(in, node, Matrixd(), Matrixd(), false);
    }
}

// Keeps assimp's scene until the layer's scene is triangulated.
class AssimpSource : public SceneSource {
public:
    AssimpSource(std::unique_ptr<Assimp::Importer> importer,
                 std::vector<std::pair<Mesh*, std::vector<unsigned>>> groups,
                 std::vector<SurfaceMaterial*> materials)
        : importer_(std::move(importer)), groups_(std::move(groups)), materials_(std::move(materials)) {}

    // Only groups containing an assimp mesh of polygon type are refilled. With none, the method
    // returns true without post-processing.
    bool triangulate(Scene& scene) override {
        const aiScene* before = importer_->GetScene();
        if (!before) return false;
        std::vector<size_t> polygonal;
        for (size_t g = 0; g < groups_.size(); ++g)
            for (unsigned index : groups_[g].second)
                if (before->mMeshes[index]->mPrimitiveTypes & aiPrimitiveType_POLYGON) {
                    polygonal.push_back(g);
                    break;
                }
        if (polygonal.empty()) return true;
        const aiScene* after = nullptr;
        try {
            // Triangulation runs on the importer's scene; the groups' stored index lists are
            // reused on the result.
            after = importer_->ApplyPostProcessing(aiProcess_Triangulate);
        } catch (const std::exception&) {
            return false;
        }
        if (!after) return false;
        for (size_t g : polygonal) {
            Mesh& mesh = *groups_[g].first;
            const std::string nodeName = mesh.node ? mesh.node->name : std::string();
            const std::vector<SurfaceMaterial*> slots =
                mesh.node ? mesh.node->materials : std::vector<SurfaceMaterial*>();
            fillMesh(*after, groups_[g].second, materials_, slots, mesh, scene, nodeName);
        }
        return true;
    }

private:
    std::unique_ptr<Assimp::Importer> importer_;
    std::vector<std::pair<Mesh*, std::vector<unsigned>>> groups_;
    std::vector<SurfaceMaterial*> materials_;
};

}  // namespace

bool buildSceneFromAssimp(std::unique_ptr<Assimp::Importer> importer, Scene& scene, std::string& error) {
    // A null importer, a null scene and a scene without a root all give the same error.
    const aiScene* source = importer ? importer->GetScene() : nullptr;
    if (!source || !source->mRootNode) {
        error = "no scene was read";
        return false;
    }
    const std::string format = metadataText(source->mMetaData, "SourceAsset_Format");
    // A missing format is accepted; a stated one must contain "FBX".
    if (!format.empty() && format.find("FBX") == std::string::npos) {
        error = "the file was read as " + format + ", not as FBX";
        return false;
    }
    readGlobalSettings(*source, scene);
    Builder builder(*source, scene);
    builder.readMaterials();
    builder.readNodes();
    // The importer owns source, so it is handed on only after the builder is done. The
    // AssimpSource then keeps it alive for triangulate.
    scene.setSource(std::make_unique<AssimpSource>(std::move(importer), builder.meshGroups(), builder.materialTable()));
    return true;
}

}  // namespace Fbx
}  // namespace PELK
