#pragma once
#include <vector>

#include <osg/Vec2d>
#include <osg/Vec3d>

namespace PELK {
namespace Fbx {

class Node;

// How a layer element's values attach to the mesh.
enum class Mapping { None, ByControlPoint, ByPolygonVertex, ByPolygon, AllSame };
// Whether the values are read directly or through an index array.
enum class Reference { Direct, IndexToDirect };

// A layer of per-vertex values (normals, texture coordinates).
template <typename T>
struct LayerElement {
    Mapping mapping = Mapping::None;
    Reference reference = Reference::Direct;
    std::vector<T> direct;
    std::vector<int> index;  // used with IndexToDirect

    bool present() const { return mapping != Mapping::None; }
    // The value at element position i, through the index array when there is one; false when
    // i or the index it leads to lies outside the arrays.
    bool valueAt(size_t i, T& value) const;
};

// The material slot of every polygon, as positions in the holding node's material list.
struct MaterialElement {
    Mapping mapping = Mapping::None;  // ByPolygon: one index per polygon; AllSame: one index
    std::vector<int> indices;
};

// A polygon mesh: control points, polygons as runs of control-point indices, one material layer,
// one normal layer and one texture-coordinate layer. The arrays are public like the file's, so
// every index read from them must be checked; the accessors below do.
class Mesh {
public:
    int polygonCount() const { return static_cast<int>(polygonStarts.size()); }
    int controlPointCount() const { return static_cast<int>(controlPoints.size()); }
    // Corners of polygon p; 0 when p is out of range or its run leaves the corner array.
    int polygonSize(int p) const;
    // The control point of corner k of polygon p, as stored (not checked against the control
    // points); -1 when p or k is out of range.
    int polygonVertex(int p, int k) const;
    // The normal or texture coordinate of corner k of polygon p through the layer's mapping and
    // reference; false when the layer is absent or an index is out of range.
    bool polygonVertexNormal(int p, int k, osg::Vec3d& normal) const;
    bool polygonVertexUV(int p, int k, osg::Vec2d& uv) const;

    std::vector<osg::Vec3d> controlPoints;
    std::vector<int> polygonVertices;  // control point of every corner, polygon after polygon
    std::vector<int> polygonStarts;    // first corner of every polygon
    MaterialElement materials;
    LayerElement<osg::Vec3d> normals;
    LayerElement<osg::Vec2d> uvs;
    // The first scene node that holds the mesh; null for a mesh of no node.
    Node* node = nullptr;

private:
    template <typename T>
    bool cornerValue(const LayerElement<T>& layer, int p, int k, T& value) const;
};

template <typename T>
bool LayerElement<T>::valueAt(size_t i, T& value) const {
    size_t at = i;
    if (reference == Reference::IndexToDirect) {
        if (i >= index.size() || index[i] < 0) return false;
        at = static_cast<size_t>(index[i]);
    }
    if (at >= direct.size()) return false;
    value = direct[at];
    return true;
}

}  // namespace Fbx
}  // namespace PELK
