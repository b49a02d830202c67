#include "recon/TrimMesh.h"

namespace PELK {

namespace {

struct Island {
    std::vector<int> polygons;
    double area = 0;
    bool touchesCut = false;
};

std::vector<Island> islands(const std::vector<TrimVertex>& vertices, const std::vector<TrimPolygon>& polygons,
                            const std::vector<bool>& cut, double& totalArea) {
    std::vector<Island> result;
    for (std::vector<int>& component : MeshTrimmer::connectedComponents(polygons)) {
        Island island;
        for (int p : component) {
            island.area += MeshTrimmer::polygonArea(vertices, polygons[p]);
            island.touchesCut = island.touchesCut || cut[p];
        }
        totalArea += island.area;
        island.polygons = std::move(component);
        result.push_back(std::move(island));
    }
    return result;
}

}  // namespace

void trimMesh(std::vector<TrimVertex>& vertices, std::vector<TrimPolygon>& polygons,
              std::vector<TrimTriangle>& triangles) {
    for (int pass = 0; pass < kTrimSmoothingPasses; ++pass) MeshTrimmer::smoothValues(vertices, polygons);

    std::vector<TrimPolygon> below, above;
    std::vector<bool> belowCut, aboveCut;
    {
        EdgeVertexTable edgeVertices;
        for (TrimPolygon& polygon : polygons)
            MeshTrimmer::splitPolygon(polygon, vertices, below, above, belowCut, aboveCut, edgeVertices,
                                      kTrimValue);
        std::vector<TrimPolygon>().swap(polygons);
    }

    double totalArea = 0;
    const std::vector<Island> belowIslands = islands(vertices, below, belowCut, totalArea);
    const std::vector<Island> aboveIslands = islands(vertices, above, aboveCut, totalArea);
    const double smallArea = double(kIslandAreaRatio) * totalArea;
    std::vector<TrimPolygon> keptBelow, keptAbove;
    const auto swap = [&](const std::vector<Island>& list, std::vector<TrimPolygon>& from,
                          std::vector<TrimPolygon>& same, std::vector<TrimPolygon>& other) {
        for (const Island& island : list) {
            std::vector<TrimPolygon>& to = island.area < smallArea && island.touchesCut ? other : same;
            for (int p : island.polygons) to.push_back(std::move(from[p]));
        }
    };
    swap(belowIslands, below, keptBelow, keptAbove);
    swap(aboveIslands, above, keptAbove, keptBelow);

    MeshTrimmer::triangulate(vertices, keptAbove.empty() ? keptBelow : keptAbove, triangles);
    MeshTrimmer::removeHangingVertices(vertices, triangles);
}

}  // namespace PELK
