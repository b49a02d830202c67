#pragma once
#include <cstdint>
#include <vector>

#include <osg/BoundingBox>
#include <osg/Vec3d>

#include "core/Mesh.h"
#include "core/Model.h"
#include "platform/tiles/Matrix.h"

namespace PELK {

// The box of a triangle view in its own frame: a point p has the frame coordinates
// ((p - origin) . x, (p - origin) . y, (p - origin) . n), and only points whose coordinates lie
// within [min, max] can reach the view's image.
struct ViewVolume {
    osg::Vec3d origin;
    osg::Vec3d x, y, n;
    osg::Vec3d min, max;
};

// A run of consecutive triangles of one mesh.
struct TriangleRange {
    uint32_t first;
    uint32_t count;
};

// The meshes of a source model in drawing order (a node's meshes, then its children in list
// order), each with a box hierarchy over runs of consecutive triangles in model coordinates.
//
// A view asks which runs can reach it and draws just those, in triangle order, so the picture is
// the one the whole model would give. The runs handed out are always whole nodes of a hierarchy:
// the same few runs recur from view to view, which keeps the GL renderer's uploads (cached by
// array address and size) bounded by twice the leaf count.
//
// The index keeps pointers into the model: the model must stay alive and unchanged while it is in
// use.
class SourceIndex {
public:
    struct Node {
        osg::Vec3d min, max;
        uint32_t first = 0;  // first triangle
        uint32_t count = 0;  // triangles
        uint32_t right = 0;  // index of the right child; 0 for a leaf (the left child follows)
    };

    struct Instance {
        const Mesh* mesh = nullptr;
        Matrixd matrix;             // the node's own matrix
        bool indicesValid = true;   // every index names a vertex of the mesh
        std::vector<Node> nodes;    // nodes[0] is the root; empty without triangles
    };

    explicit SourceIndex(const Model& model, uint32_t leafTriangles = 16);

    const std::vector<Instance>& instances() const { return instances_; }

    // Appends to out the runs of the instance that can reach the volume, in triangle order.
    // Triangles left out lie wholly outside the volume.
    void query(const Instance& instance, const ViewVolume& volume, std::vector<TriangleRange>& out) const;

private:
    void addNode(const ModelNode& node);
    void build(Instance& instance, const std::vector<osg::BoundingBoxd>& leafBoxes, uint32_t firstLeaf,
               uint32_t lastLeaf, uint32_t triangleCount);

    uint32_t leafTriangles_;
    std::vector<Instance> instances_;
};

}  // namespace PELK
