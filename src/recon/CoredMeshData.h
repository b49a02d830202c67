#pragma once
// A polygon mesh that the iso-surface extraction appends to and the driver reads back once.
#include <vector>

namespace PELK {

// A polygon corner: a vertex of the in-core list, or of the out-of-core point file.
struct CoredVertexIndex {
    int index;
    bool inCore;
};

template <class Vertex>
class CoredMeshData {
public:
    virtual ~CoredMeshData() = default;
    // Ends writing and starts reading at the first vertex and polygon; false when the data
    // could not be written out intact.
    virtual bool rewind() = 0;
    // Each returns the vertex's number (the count before the call).
    virtual int appendPoint(const Vertex& v) = 0;
    virtual int appendPointLocked(const Vertex& v) = 0;
    // Each returns the polygon's number (the count before the call).
    virtual int appendPolygonLocked(const std::vector<int>& vertices) = 0;
    // Polygons packed as (corner count, corners) one after the other, all at once.
    virtual void appendPolygonsLocked(const std::vector<int>& packed) {
        std::vector<int> corners;
        for (size_t k = 0; k < packed.size(); k += size_t(packed[k]) + 1) {
            corners.assign(packed.begin() + long(k) + 1, packed.begin() + long(k) + 1 + packed[k]);
            appendPolygonLocked(corners);
        }
    }
    virtual int appendPolygon(const std::vector<CoredVertexIndex>& vertices) = 0;
    // False when exhausted, or (after an error line) when the data are damaged.
    virtual bool readPoint(Vertex& v) = 0;
    virtual bool readPolygon(std::vector<CoredVertexIndex>& vertices) = 0;
    virtual int pointCount() const = 0;
    virtual int polygonCount() const = 0;
};

}  // namespace PELK
