#pragma once
// A mesh piece in the index frame: the unit the octrees cut, cache and hand on.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <osg/BoundingBox>

#include "cach/SerializeObject.h"
#include "core/Material.h"
#include "core/Mesh.h"
#include "platform/tiles/Matrix.h"
#include "spatial/MeshArrays.h"

namespace PELK {

class SpatialTransform;
class CutVertexList;

// Cached as a "mesh" record: JSON {"id", "objID", "g": {"v", "n", "t", "c", "i", "m"}} and the arrays
// in the byte column (see spatial/MeshRecord.h). Its box is the osg::BoundingBoxd base.
class SpatialMesh : public osg::BoundingBoxd, public SerializeObject {
public:
    static constexpr const char* cachType = "mesh";

    bool save(CachManager& cache) override;
    bool load(CachManager& cache) override;
    // Appends the ids of the "texture" records a "mesh" record's material uses; false for a record
    // that does not tell them.
    static bool recordTextures(const nlohmann::json& record, std::vector<std::string>& ids);

    // Fills this empty piece from `mesh` placed by `matrix` and mapped by `transform` (may be null).
    // The source mesh is never changed. Normals, texture coordinates or colours whose count differs
    // from the vertex count are dropped, and so are triangles with an index outside the vertices.
    void fromMesh(CachManager& cache, const std::shared_ptr<Mesh>& mesh, const Matrixd& matrix,
                  const std::shared_ptr<SpatialTransform>& transform);
    // A new single-precision mesh of this piece placed by `matrix`; it shares the material.
    std::shared_ptr<Mesh> toMesh(CachManager& cache, const Matrixd& matrix) const;

    void computeBound();
    // Total surface area; removes triangles whose area is not a number.
    double caculArea();
    // Texture-space area in diffuse-texture pixels.
    double pixelArea() const;
    // Gives the material's textures their pixels from the cache when they have none.
    void loadTextures(CachManager& cache);

    // The positive and the negative part of this piece cut by the plane through `point` with
    // `normal`; either is null when empty. Parts share the material; this piece is not changed.
    std::pair<std::shared_ptr<SpatialMesh>, std::shared_ptr<SpatialMesh>> cutByPlane(const osg::Vec3d& point,
                                                                                       const osg::Vec3d& normal) const;

    MeshView view() const { return MeshView(vertices, normals, uvs, triangles, colors); }

    std::vector<osg::Vec3d> vertices;
    std::vector<osg::Vec3f> normals;  // one per vertex, or empty
    std::vector<osg::Vec2f> uvs;      // one per vertex, or empty
    std::vector<MeshTriangle> triangles;
    std::vector<osg::Vec3f> colors;  // red, green, blue in 0..1, one per vertex, or empty
    std::shared_ptr<Material> material;
    std::string objID;  // source model node's name, else the input's file; cut and clipped parts keep it
};

constexpr const char* spatialMeshType = SpatialMesh::cachType;

// `piece` clipped to `box` enlarged by `margin` times its half extents (clipMeshToBox): null when
// nothing remains, `piece` itself when the unenlarged box contains it.
std::shared_ptr<SpatialMesh> interWithAABB(const std::shared_ptr<SpatialMesh>& piece, const osg::BoundingBoxd& box,
                                           double margin);

// A piece holding `arrays` (moved from), with its box computed; null when it has no triangle.
std::shared_ptr<SpatialMesh> makeSpatialMesh(MeshArrays&& arrays, const std::shared_ptr<Material>& material);

// The piece made of the vertices of `list` that `triangles` use, compacted; null when empty.
std::shared_ptr<SpatialMesh> buildCutMesh(const CutVertexList& list, const std::vector<MeshTriangle>& triangles);

// The cache's get and put for "mesh" records.
std::shared_ptr<SpatialMesh> loadSpatialMesh(CachManager& cache, const std::string& id);
bool saveSpatialMesh(CachManager& cache, const std::shared_ptr<SpatialMesh>& piece);

// The material with its opacity folded into a 4-channel diffuse texture; the material itself when
// there is nothing to fold. Textures without pixels load from `cache`, and the folded one is stored there.
std::shared_ptr<Material> normalizeMaterial(CachManager& cache, const std::shared_ptr<Material>& material);

// Whether the matrix reverses orientation (an odd number of negative scale factors).
bool isMirrored(const Matrixd& matrix);

}  // namespace PELK
