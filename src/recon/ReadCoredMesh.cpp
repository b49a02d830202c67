/*
 * Loads a mesh from its point and polygon files into memory, checking the files against the mesh's
 * own counts.
 */
#include "recon/ReadCoredMesh.h"

namespace PELK {

bool readCoredMesh(CoredFileMeshData<PlyColorAndValueVertex<float>>& mesh,
                   std::vector<PlyColorAndValueVertex<float>>& vertices,
                   std::vector<std::vector<int>>& polygons)
{
    vertices.clear();
    polygons.clear();
    // A failed rewind returns false without writing an error line.
    if (!mesh.rewind()) return false;
    vertices.resize(mesh.pointCount());
    for (auto& v : vertices)
        if (!mesh.readPoint(v)) {
            mesh.errors().error("Missing vertices in file: %s", mesh.pointFile().name().c_str());
            return false;
        }
    polygons.resize(mesh.polygonCount());
    std::vector<CoredVertexIndex> corners;
    for (auto& polygon : polygons) {
        if (!mesh.readPolygon(corners)) {
            mesh.errors().error("Missing polygons in file: %s", mesh.polygonFile().name().c_str());
            return false;
        }
        polygon.resize(corners.size());
        // Only the corner's index is kept; any other data of the corner is dropped.
        for (size_t i = 0; i < corners.size(); ++i) polygon[i] = corners[i].index;
    }
    // Bytes left over mean the files hold more than the counts say, so the read fails even though
    // every counted item was read.
    if (mesh.pointFile().bytesLeft() != 0 || mesh.polygonFile().bytesLeft() != 0) {
        mesh.errors().error("More mesh data than counted in: %s", mesh.polygonFile().name().c_str());
        return false;
    }
    return true;
}

}  // namespace PELK
