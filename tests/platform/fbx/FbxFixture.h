#pragma once
// FBX test files: small scenes written as ASCII FBX by assimp's "fbxa" exporter, and edits of
// that text for what the exporter does not write (other axis systems and units, pivots and
// geometric offsets, layers mapped by control point, several materials per geometry).
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace vantrel_test {
namespace fbx {

struct MeshSpec {
    std::vector<std::array<float, 3>> positions;
    std::vector<std::array<float, 3>> normals;  // one per position, or none
    std::vector<std::array<float, 2>> uvs;      // one per position, or none
    std::vector<std::vector<unsigned>> faces;
    unsigned material = 0;
};

struct MaterialSpec {
    explicit MaterialSpec(std::string name = "", std::array<float, 3> diffuse = {1.0f, 1.0f, 1.0f},
                          std::string diffuseTexture = "")
        : name(std::move(name)), diffuse(diffuse), diffuseTexture(std::move(diffuseTexture)) {}
    std::string name;
    std::array<float, 3> diffuse{1.0f, 1.0f, 1.0f};
    std::string diffuseTexture;  // file name as stored; "*0" for the first embedded image
    std::string opacityTexture;
};

struct NodeSpec {
    explicit NodeSpec(std::string name = "", std::array<float, 3> translation = {0.0f, 0.0f, 0.0f})
        : name(std::move(name)), translation(translation) {}
    std::string name;
    std::array<float, 3> translation{0.0f, 0.0f, 0.0f};
    std::array<float, 3> scaling{1.0f, 1.0f, 1.0f};
    float rotationZDegrees = 0.0f;
    std::vector<unsigned> meshes;
    std::vector<NodeSpec> children;
};

struct EmbeddedSpec {
    std::string fileName;
    std::string bytes;  // an encoded image
    std::string format = "png";
};

struct SceneSpec {
    std::vector<MeshSpec> meshes;
    std::vector<MaterialSpec> materials;
    std::vector<EmbeddedSpec> embedded;
    std::vector<NodeSpec> nodes;  // children of the root
};

// The scene as ASCII FBX text (assimp's exporter writes Y up, centimetres).
std::string writeAscii(const SceneSpec& scene);

// Unit cube mesh of 8 corners and 6 quads (or 12 triangles), no normals or coordinates.
MeshSpec cube(float size, bool triangles);

// group (100, 200, 300) holding box (10, 0, 0) and twin, both the unit triangle cube of material
// red (texture C:\textures\red.png); panel, a 2 x 2 quad of material blue, at the root.
SceneSpec groupAndPanel();

// Edits of exported text; each fails the calling test (gtest ADD_FAILURE) when the text it
// expects is missing.
// Sets the value of a global setting line (P: "UpAxis", ...).
void setGlobalSetting(std::string& fbx, const std::string& name, const std::string& value);
// Z up, front -Y (3ds Max), with the given centimetres per unit.
void makeZUp(std::string& fbx, const std::string& unitScaleFactor);
// The exporter's Y up, or Z up as makeZUp does, with the given centimetres per unit.
void setAxesAndUnit(std::string& fbx, bool zUp, const std::string& unitScaleFactor);
// Adds a property line (P: ...) to the model named name.
void addModelProperty(std::string& fbx, const std::string& model, const std::string& line);
// Object id of "Model::name", "Material::name", ...; 0 when absent.
long long objectId(const std::string& fbx, const std::string& qualifiedName);
// The id of the geometry connected to the model.
long long geometryOf(const std::string& fbx, const std::string& model);
// Adds an object-object connection (child to parent) at the end of the connections.
void connect(std::string& fbx, long long child, long long parent);
// Replaces the Geometry object of that id by a block made from the given layer texts.
void replaceGeometry(std::string& fbx, long long id, const std::string& body);
// Replaces the first occurrence of from by to.
void replaceOnce(std::string& fbx, const std::string& from, const std::string& to);

// Geometry body parts in FBX's ASCII notation.
std::string verticesBlock(const std::vector<std::array<double, 3>>& points);
// Polygons as control-point runs (the last index of each is stored as -index-1).
std::string polygonsBlock(const std::vector<std::vector<int>>& polygons);
std::string normalLayer(const std::string& mapping, const std::vector<std::array<double, 3>>& normals);
std::string uvLayer(const std::string& mapping, const std::vector<std::array<double, 2>>& uvs,
                    const std::vector<int>& index);
std::string materialLayer(const std::string& mapping, const std::vector<int>& indices);
// The Layer 0 table naming the layer elements present.
std::string layerTable(bool normals, bool uvs, bool materials);

// A 2 x 2 RGBA PNG of one colour.
std::string pngBytes(unsigned char r, unsigned char g, unsigned char b, unsigned char a);

}  // namespace fbx
}  // namespace vantrel_test
