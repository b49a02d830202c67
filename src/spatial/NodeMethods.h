#pragma once
// Per-node work of the passes: which method a node gets, and the methods themselves. The driver
// collects a tree's nodes for one method, runs it on each and stores the node afterwards.
#include <cstdint>
#include <memory>
#include <vector>

#include "spatial/ProcessMethod.h"
#include "spatial/ProcessOptions.h"
#include "spatial/SpatialIndexNode.h"

namespace PELK {

class SpatialMesh;

using SpatialNodeList = std::vector<std::shared_ptr<SpatialIndexNode>>;

// The vertices of all of a node's pieces.
uint64_t cutVertexCount(const SpatialIndexNode& node);

// The geometry method for a node whose pieces hold `vertexCount` vertices: within the budget the
// pieces are kept, above it they are rebuilt, and far above it (more than reconFactor times) the
// node is rebuilt from the next level. UnProcess for a node without vertices.
GeometryProcessMethod geometryClass(uint64_t vertexCount, const GeometryOptions& options);

// hasNextLevel at the pass's options.maxLevel.
bool hasNextLevel(const SpatialIndexNode& node, const GeometryOptions& options);
// The node's geometry class; far over the budget, a node without a next level (a leaf at the
// input's maxLevel) is rebuilt from its own pieces.
GeometryProcessMethod nodeGeometryClass(const SpatialIndexNode& node, const GeometryOptions& options);

// Appends the nodes of the subtree (down to options.maxLevel, from options.minLevel) whose
// nodeGeometryClass is options.method, each after its listed descendants.
void collectGeometry(const std::shared_ptr<SpatialIndexNode>& node, SpatialNodeList& list,
                     const GeometryOptions& options);
// Appends the nodes of the subtree (down to options.maxLevel) whose geometry method calls for the
// texture method options.method, each after its listed descendants.
void collectTexture(const std::shared_ptr<SpatialIndexNode>& node, SpatialNodeList& list,
                    const TextureOptions& options);

// Whether the node's pieces, clipped to its exact cube, leave surface (surfaceWithin): pieces that
// reach into the cube only through the cut's margin, lie in a face plane the next cube holds, or
// leave only rounding slivers along a face, leave none. A piece that cannot be read counts as
// holding surface.
bool holdsSurfaceInCube(const SpatialIndexNode& node);

// Names in a WARNING each leaf whose pieces hold more than `maxVertexCount` vertices, once, with
// their total: a leaf the insertion could not split further, at its inputs' maxLevel. Leaves whose
// pieces leave no surface within the cube (holdsSurfaceInCube) get no tile and are left out. To be
// called once all inputs are in the tree; returns the number of leaves named.
size_t warnOverBudgetLeaves(const SpatialIndexNode& root, int32_t maxVertexCount);

// The pieces clipped to the node's exact cube, stored, become its kept pieces (those that clip
// away or cannot be stored are left out); returns the clipped pieces in order.
std::vector<std::shared_ptr<SpatialMesh>> keepPieces(SpatialIndexNode& node,
                                                     const std::vector<std::shared_ptr<SpatialMesh>>& pieces);
// The node's pieces clipped to its exact cube become its kept pieces, and merged into one piece,
// its geometry result; its method becomes KeepCuted. False when no piece loads or the result cannot
// be stored.
bool keepPiecesAsResult(SpatialIndexNode& node);
// keepPiecesAsResult as the KeepCuted pass runs it (WARNING when the options name another method).
bool keepCuted(SpatialIndexNode& node, const GeometryOptions& options);
// Rebuilding a node's geometry from its pieces or from the next level with the program's steps
// (spatial/NodeRebuild.h holds the methods with the steps handed in); a failed rebuild keeps the
// node's pieces (keepPiecesAsResult, WARNING "rebuild not used, the node keeps its pieces").
bool reconFromCuted(SpatialIndexNode& node, const GeometryOptions& options);
bool reconFromChildren(SpatialIndexNode& node, const GeometryOptions& options);

// Texturing a node's geometry result with the program's bake (spatial/NodeTexture.h holds the
// methods with the bake handed in).
bool textureFromCuted(SpatialIndexNode& node, const TextureOptions& options);
bool textureFromChildren(SpatialIndexNode& node, const TextureOptions& options);

}  // namespace PELK
