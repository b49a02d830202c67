/*
 * Builds FBX test scenes in two steps: writeAscii turns a SceneSpec of meshes, materials, embedded
 * textures and nodes into an assimp aiScene and exports it as ASCII FBX text, and the text helpers
 * then patch that text in place. The patchers find objects by exact substrings of the exported
 * layout, such as quoted names, "Properties70:  {", "Connections:  {" and tab indents, so they
 * depend on that formatting. findOrFail records a gtest failure and returns npos when a piece is
 * absent, and each patcher then returns early. The block builders produce ASCII FBX arrays and
 * layer elements for replaceGeometry to splice in.
 */
#include "FbxFixture.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include <assimp/Exporter.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include "support/TestSupport.h"

namespace vantrel_test {
namespace fbx {

namespace {

// Normals and UVs are read for every position, so when given they need at least as many entries as
// positions. Primitive types are OR'ed over all faces: a three-index face sets TRIANGLE, and any
// other size sets POLYGON.
aiMesh* makeMesh(const MeshSpec& spec) {
    auto* mesh = new aiMesh;
    mesh->mPrimitiveTypes = 0;
    mesh->mNumVertices = static_cast<unsigned>(spec.positions.size());
    mesh->mVertices = new aiVector3D[spec.positions.size()];
    for (size_t i = 0; i < spec.positions.size(); ++i)
        mesh->mVertices[i] = aiVector3D(spec.positions[i][0], spec.positions[i][1], spec.positions[i][2]);
    if (!spec.normals.empty()) {
        mesh->mNormals = new aiVector3D[spec.positions.size()];
        for (size_t i = 0; i < spec.positions.size(); ++i)
            mesh->mNormals[i] = aiVector3D(spec.normals[i][0], spec.normals[i][1], spec.normals[i][2]);
    }
    if (!spec.uvs.empty()) {
        // Only UV channel 0 is filled, with 2 components; the third coordinate is stored as zero.
        mesh->mTextureCoords[0] = new aiVector3D[spec.positions.size()];
        mesh->mNumUVComponents[0] = 2;
        for (size_t i = 0; i < spec.positions.size(); ++i)
            mesh->mTextureCoords[0][i] = aiVector3D(spec.uvs[i][0], spec.uvs[i][1], 0.0f);
    }
    mesh->mNumFaces = static_cast<unsigned>(spec.faces.size());
    mesh->mFaces = new aiFace[spec.faces.size()];
    for (size_t f = 0; f < spec.faces.size(); ++f) {
        aiFace& face = mesh->mFaces[f];
        face.mNumIndices = static_cast<unsigned>(spec.faces[f].size());
        face.mIndices = new unsigned[face.mNumIndices];
        std::memcpy(face.mIndices, spec.faces[f].data(), face.mNumIndices * sizeof(unsigned));
        mesh->mPrimitiveTypes |= face.mNumIndices == 3 ? aiPrimitiveType_TRIANGLE : aiPrimitiveType_POLYGON;
    }
    mesh->mMaterialIndex = spec.material;
    return mesh;
}

// The transform is composed from scaling, a rotation of rotationZDegrees about +Z and translation.
// Children are built recursively, depth first, and added one at a time in spec order.
aiNode* makeNode(const NodeSpec& spec) {
    auto* node = new aiNode(spec.name);
    // Degrees become radians here, so 90 gives about 1.5708.
    const aiQuaternion rotation(aiVector3D(0.0f, 0.0f, 1.0f), spec.rotationZDegrees * 3.14159265358979f / 180.0f);
    node->mTransformation =
        aiMatrix4x4(aiVector3D(spec.scaling[0], spec.scaling[1], spec.scaling[2]), rotation,
                    aiVector3D(spec.translation[0], spec.translation[1], spec.translation[2]));
    if (!spec.meshes.empty()) {
        node->mNumMeshes = static_cast<unsigned>(spec.meshes.size());
        node->mMeshes = new unsigned[spec.meshes.size()];
        std::memcpy(node->mMeshes, spec.meshes.data(), spec.meshes.size() * sizeof(unsigned));
    }
    for (const NodeSpec& child : spec.children) {
        aiNode* c = makeNode(child);
        node->addChildren(1, &c);
    }
    return node;
}

// Returns the position of `what` at or after `from`. When it is absent, it records a non-fatal
// failure and still returns npos, so callers must check the result before using it.
size_t findOrFail(const std::string& text, const std::string& what, size_t from = 0) {
    const size_t at = text.find(what, from);
    if (at == std::string::npos) ADD_FAILURE() << "fixture text lacks: " << what;
    return at;
}

// Values are joined with commas and 17 significant digits so doubles read back unchanged; {1.5, 2}
// gives "1.5,2".
template <typename T>
std::string joined(const std::vector<T>& values) {
    std::ostringstream out;
    out.precision(17);
    for (size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
    return out.str();
}

// The header count is the number of values, as in "Vertices: *3 {", followed by the "a:" line and
// a closing brace, all tab-indented for a geometry body.
std::string arrayBlock(const std::string& name, const std::string& values, size_t count) {
    return "\t\t" + name + ": *" + std::to_string(count) + " {\n\t\t\ta: " + values + "\n\t\t}\n";
}

}  // namespace

// Falls back to one "plain" material when none are given, so a mesh's default material index 0
// resolves. Exports through assimp's "fbxa" ASCII FBX exporter into a temporary folder and returns
// the file text, or an empty string after recording a failure.
std::string writeAscii(const SceneSpec& spec) {
    aiScene scene;
    scene.mNumMeshes = static_cast<unsigned>(spec.meshes.size());
    scene.mMeshes = new aiMesh*[spec.meshes.size()];
    for (size_t i = 0; i < spec.meshes.size(); ++i) scene.mMeshes[i] = makeMesh(spec.meshes[i]);
    std::vector<MaterialSpec> materials = spec.materials;
    if (materials.empty()) materials.push_back(MaterialSpec("plain"));
    scene.mNumMaterials = static_cast<unsigned>(materials.size());
    scene.mMaterials = new aiMaterial*[materials.size()];
    for (size_t i = 0; i < materials.size(); ++i) {
        auto* m = new aiMaterial;
        const aiString name(materials[i].name);
        m->AddProperty(&name, AI_MATKEY_NAME);
        const aiColor3D diffuse(materials[i].diffuse[0], materials[i].diffuse[1], materials[i].diffuse[2]);
        m->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
        if (!materials[i].diffuseTexture.empty()) {
            const aiString file(materials[i].diffuseTexture);
            m->AddProperty(&file, AI_MATKEY_TEXTURE_DIFFUSE(0));
        }
        if (!materials[i].opacityTexture.empty()) {
            const aiString file(materials[i].opacityTexture);
            m->AddProperty(&file, AI_MATKEY_TEXTURE_OPACITY(0));
        }
        scene.mMaterials[i] = m;
    }
    if (!spec.embedded.empty()) {
        scene.mNumTextures = static_cast<unsigned>(spec.embedded.size());
        scene.mTextures = new aiTexture*[spec.embedded.size()];
        for (size_t i = 0; i < spec.embedded.size(); ++i) {
            auto* t = new aiTexture;
            // With mHeight 0, assimp takes the texture as mWidth bytes of a compressed file whose
            // format is named by achFormatHint.
            t->mWidth = static_cast<unsigned>(spec.embedded[i].bytes.size());
            t->mHeight = 0;
            t->pcData = reinterpret_cast<aiTexel*>(new unsigned char[t->mWidth]);
            std::memcpy(t->pcData, spec.embedded[i].bytes.data(), t->mWidth);
            std::snprintf(t->achFormatHint, sizeof(t->achFormatHint), "%s", spec.embedded[i].format.c_str());
            t->mFilename = aiString(spec.embedded[i].fileName);
            scene.mTextures[i] = t;
        }
    }
    scene.mRootNode = new aiNode("RootNode");
    for (const NodeSpec& node : spec.nodes) {
        aiNode* n = makeNode(node);
        scene.mRootNode->addChildren(1, &n);
    }
    TempDir dir("fbxfixture");
    const std::string path = (dir / "scene.fbx").string();
    Assimp::Exporter exporter;
    if (exporter.Export(&scene, "fbxa", path) != AI_SUCCESS) {
        ADD_FAILURE() << "fbxa export failed: " << exporter.GetErrorString();
        return std::string();
    }
    return readFile(path);
}

// Vertex i takes x, y and z from bits 0, 1 and 2 of i, so i=6 gives (0, size, size). Each quad is
// kept as one four-index face or split into two triangles fanned from its first corner: {0,2,3,1}
// becomes {0,2,3} and {0,3,1}.
MeshSpec cube(float size, bool triangles) {
    MeshSpec mesh;
    for (int i = 0; i < 8; ++i)
        mesh.positions.push_back({(i & 1) ? size : 0.0f, (i & 2) ? size : 0.0f, (i & 4) ? size : 0.0f});
    const std::vector<std::vector<unsigned>> quads = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                                      {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        if (triangles) {
            mesh.faces.push_back({q[0], q[1], q[2]});
            mesh.faces.push_back({q[0], q[2], q[3]});
        } else {
            mesh.faces.push_back(q);
        }
    }
    return mesh;
}

// Red has a Windows-style absolute texture path and blue has none. Under "group", placed at
// (100,200,300), both "box" and "twin" use mesh 0, the triangulated unit cube, so one mesh appears
// twice. "panel" sits at the root with the single-quad mesh 1 and material 1.
SceneSpec groupAndPanel() {
    SceneSpec spec;
    spec.materials = {MaterialSpec("red", {1.0f, 0.0f, 0.0f}, "C:\\textures\\red.png"),
                      MaterialSpec("blue", {0.0f, 0.0f, 1.0f})};
    spec.meshes.push_back(cube(1.0f, true));
    MeshSpec quad;
    quad.positions = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    quad.faces = {{0, 1, 2, 3}};
    quad.material = 1;
    spec.meshes.push_back(quad);
    NodeSpec group("group", {100, 200, 300});
    group.children.push_back(NodeSpec("box", {10, 0, 0}));
    group.children.back().meshes = {0};
    group.children.push_back(NodeSpec("twin"));
    group.children.back().meshes = {0};
    spec.nodes.push_back(group);
    spec.nodes.push_back(NodeSpec("panel"));
    spec.nodes.back().meshes = {1};
    return spec;
}

// Finds the first `P: "name", ` entry after the GlobalSettings header and replaces everything
// after the last comma on that line with a space and the value. Only the final field changes, so a
// line ending ",1" with value "2" ends ", 2".
void setGlobalSetting(std::string& fbx, const std::string& name, const std::string& value) {
    const std::string key = "P: \"" + name + "\", ";
    const size_t settings = findOrFail(fbx, "GlobalSettings:");
    if (settings == std::string::npos) return;
    const size_t at = findOrFail(fbx, key, settings);
    if (at == std::string::npos) return;
    const size_t end = fbx.find('\n', at);
    const size_t lastComma = fbx.rfind(',', end);
    fbx.replace(lastComma + 1, end - lastComma - 1, " " + value);
}

// In FBX's axis numbering (0, 1, 2 for X, Y, Z), this sets Z up, front -Y and side +X. The unit
// factor is written as given.
void makeZUp(std::string& fbx, const std::string& unitScaleFactor) {
    setGlobalSetting(fbx, "UpAxis", "2");
    setGlobalSetting(fbx, "UpAxisSign", "1");
    setGlobalSetting(fbx, "FrontAxis", "1");
    setGlobalSetting(fbx, "FrontAxisSign", "-1");
    setGlobalSetting(fbx, "CoordAxis", "0");
    setGlobalSetting(fbx, "CoordAxisSign", "1");
    setGlobalSetting(fbx, "UnitScaleFactor", unitScaleFactor);
}

void setAxesAndUnit(std::string& fbx, bool zUp, const std::string& unitScaleFactor) {
    // Without zUp, the exported axis settings stay and only the unit changes.
    if (zUp)
        makeZUp(fbx, unitScaleFactor);
    else
        setGlobalSetting(fbx, "UnitScaleFactor", unitScaleFactor);
}

// Inserts the line as the first entry of the first "Properties70:  {" block after the model's
// quoted name; the line is indented with three tabs.
void addModelProperty(std::string& fbx, const std::string& model, const std::string& line) {
    const size_t at = findOrFail(fbx, "\"Model::" + model + "\"");
    if (at == std::string::npos) return;
    const size_t props = findOrFail(fbx, "Properties70:  {\n", at);
    if (props == std::string::npos) return;
    fbx.insert(props + std::strlen("Properties70:  {\n"), "\t\t\t" + line + "\n");
}

// Takes the number after the last ": " before `, "qualifiedName"`, so `Model: 123, "Model::box"`
// gives 123. Returns 0 when the name is absent.
long long objectId(const std::string& fbx, const std::string& qualifiedName) {
    const size_t at = fbx.find(", \"" + qualifiedName + "\"");
    if (at == std::string::npos) return 0;
    const size_t colon = fbx.rfind(": ", at);
    return std::atoll(fbx.c_str() + colon + 2);
}

// Scans each `C: "OO", child, parent` line whose parent is the model's id and returns the first
// child that exists as a `Geometry:` object, so other children such as materials are skipped.
// Records a failure and returns 0 when none matches.
long long geometryOf(const std::string& fbx, const std::string& model) {
    const std::string modelId = std::to_string(objectId(fbx, "Model::" + model));
    size_t at = 0;
    while ((at = fbx.find("C: \"OO\", ", at)) != std::string::npos) {
        const size_t end = fbx.find('\n', at);
        const std::string line = fbx.substr(at, end - at);
        at = end;
        const size_t comma = line.rfind(", ");
        if (line.substr(comma + 2) != modelId) continue;
        const long long child = std::atoll(line.c_str() + std::strlen("C: \"OO\", "));
        if (fbx.find("Geometry: " + std::to_string(child) + ",") != std::string::npos) return child;
    }
    ADD_FAILURE() << "no geometry connected to " << model;
    return 0;
}

// Appends the connection as the last line of the Connections block, just before its closing brace.
void connect(std::string& fbx, long long child, long long parent) {
    const size_t at = findOrFail(fbx, "Connections:  {\n");
    if (at == std::string::npos) return;
    const size_t end = fbx.find("\n}", at);
    fbx.insert(end, "\n\tC: \"OO\", " + std::to_string(child) + ", " + std::to_string(parent));
}

// Replaces the geometry object's body but keeps its header line and closing "\t}". The body must
// carry its own tab indents, as the builders below provide, and a GeometryVersion line is appended
// after it.
void replaceGeometry(std::string& fbx, long long id, const std::string& body) {
    const std::string head = "Geometry: " + std::to_string(id) + ",";
    const size_t at = findOrFail(fbx, head);
    if (at == std::string::npos) return;
    const size_t open = fbx.find("{\n", at);
    // The object ends at the first line holding only "\t}" after its opening.
    const size_t close = fbx.find("\n\t}\n", open);
    fbx.replace(open + 2, close - open - 1, body + "\t\tGeometryVersion: 124\n");
}

void replaceOnce(std::string& fbx, const std::string& from, const std::string& to) {
    const size_t at = findOrFail(fbx, from);
    if (at != std::string::npos) fbx.replace(at, from.size(), to);
}

// The header count is the number of doubles, not points, so two points give *6.
std::string verticesBlock(const std::vector<std::array<double, 3>>& points) {
    std::vector<double> flat;
    for (const auto& p : points) flat.insert(flat.end(), p.begin(), p.end());
    return arrayBlock("Vertices", joined(flat), flat.size());
}

// The last index of each polygon is stored as -index-1 to mark the polygon's end, as FBX expects:
// {{0,1,2}} becomes 0,1,-3.
std::string polygonsBlock(const std::vector<std::vector<int>>& polygons) {
    std::vector<int> flat;
    for (const auto& polygon : polygons) {
        for (size_t k = 0; k < polygon.size(); ++k)
            flat.push_back(k + 1 == polygon.size() ? -polygon[k] - 1 : polygon[k]);
    }
    return arrayBlock("PolygonVertexIndex", joined(flat), flat.size());
}

// The mapping string is written as given; the reference type is always Direct, so normals must be
// listed in the order that mapping implies.
std::string normalLayer(const std::string& mapping, const std::vector<std::array<double, 3>>& normals) {
    std::vector<double> flat;
    for (const auto& n : normals) flat.insert(flat.end(), n.begin(), n.end());
    return "\t\tLayerElementNormal: 0 {\n\t\t\tVersion: 101\n\t\t\tName: \"\"\n\t\t\tMappingInformationType: \"" +
           mapping + "\"\n\t\t\tReferenceInformationType: \"Direct\"\n" +
           arrayBlock("\tNormals", joined(flat), flat.size()) + "\t\t}\n";
}

// An empty index selects Direct reference. Otherwise IndexToDirect is written with a UVIndex
// array, so two UVs can serve four corners with index {0,1,1,0}.
std::string uvLayer(const std::string& mapping, const std::vector<std::array<double, 2>>& uvs,
                    const std::vector<int>& index) {
    std::vector<double> flat;
    for (const auto& uv : uvs) flat.insert(flat.end(), uv.begin(), uv.end());
    std::string text = "\t\tLayerElementUV: 0 {\n\t\t\tVersion: 101\n\t\t\tName: \"map1\"\n";
    text += "\t\t\tMappingInformationType: \"" + mapping + "\"\n\t\t\tReferenceInformationType: \"" +
            (index.empty() ? "Direct" : "IndexToDirect") + "\"\n" + arrayBlock("\tUV", joined(flat), flat.size());
    if (!index.empty()) text += arrayBlock("\tUVIndex", joined(index), index.size());
    return text + "\t\t}\n";
}

std::string materialLayer(const std::string& mapping, const std::vector<int>& indices) {
    return "\t\tLayerElementMaterial: 0 {\n\t\t\tVersion: 101\n\t\t\tName: \"\"\n\t\t\tMappingInformationType: \"" +
           mapping + "\"\n\t\t\tReferenceInformationType: \"IndexToDirect\"\n" +
           arrayBlock("\tMaterials", joined(indices), indices.size()) + "\t\t}\n";
}

// Lists the chosen layer elements in the order normal, material, UV, each at typed index 0, which
// matches the "0" the element builders above give their blocks.
std::string layerTable(bool normals, bool uvs, bool materials) {
    std::string text = "\t\tLayer: 0 {\n\t\t\tVersion: 100\n";
    const auto element = [&](const char* type) {
        text += std::string("\t\t\tLayerElement:  {\n\t\t\t\tType: \"") + type + "\"\n\t\t\t\tTypedIndex: 0\n\t\t\t}\n";
    };
    if (normals) element("LayerElementNormal");
    if (materials) element("LayerElementMaterial");
    if (uvs) element("LayerElementUV");
    return text + "\t\t}\n";
}

// Encodes a 2x2 RGBA image of one colour as PNG in memory. stb hands each piece of output to the
// lambda, which appends it to `out` through the context pointer; the stride of 8 is two pixels of
// four bytes.
std::string pngBytes(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    const unsigned char pixels[16] = {r, g, b, a, r, g, b, a, r, g, b, a, r, g, b, a};
    std::string out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
        },
        &out, 2, 2, 4, pixels, 8);
    return out;
}

}  // namespace fbx
}  // namespace vantrel_test
