/*
 * Reads a mesh's polygons and per-corner layer values with bounds checks, so malformed arrays give
 * 0, -1 or false instead of out-of-range reads. polygonVertex and cornerValue rely on polygonSize
 * having checked the polygon's run first.
 */
#include "platform/fbx/FbxMesh.h"

namespace PELK {
namespace Fbx {

int Mesh::polygonSize(int p) const {
    if (p < 0 || p >= polygonCount()) return 0;
    const int start = polygonStarts[p];
    // A polygon ends where the next one starts, and the last ends at the corner array's end. For
    // example, starts {0, 3} over 7 corners give sizes 3 and 4.
    const int end = p + 1 < polygonCount() ? polygonStarts[p + 1] : static_cast<int>(polygonVertices.size());
    if (start < 0 || end < start || end > static_cast<int>(polygonVertices.size())) return 0;
    return end - start;
}

int Mesh::polygonVertex(int p, int k) const {
    if (k < 0 || k >= polygonSize(p)) return -1;
    return polygonVertices[polygonStarts[p] + k];
}

template <typename T>
bool Mesh::cornerValue(const LayerElement<T>& layer, int p, int k, T& value) const {
    if (k < 0 || k >= polygonSize(p)) return false;
    switch (layer.mapping) {
    // Goes through the corner's control point, which is checked against the control points here.
    // ByPolygonVertex instead uses the corner's position in polygonVertices.
    case Mapping::ByControlPoint: {
        const int c = polygonVertex(p, k);
        return c >= 0 && c < controlPointCount() && layer.valueAt(static_cast<size_t>(c), value);
    }
    case Mapping::ByPolygonVertex:
        return layer.valueAt(static_cast<size_t>(polygonStarts[p] + k), value);
    case Mapping::ByPolygon:
        return layer.valueAt(static_cast<size_t>(p), value);
    case Mapping::AllSame:
        return layer.valueAt(0, value);
    case Mapping::None:
        break;
    }
    return false;
}

bool Mesh::polygonVertexNormal(int p, int k, osg::Vec3d& normal) const { return cornerValue(normals, p, k, normal); }

bool Mesh::polygonVertexUV(int p, int k, osg::Vec2d& uv) const { return cornerValue(uvs, p, k, uv); }

}  // namespace Fbx
}  // namespace PELK
