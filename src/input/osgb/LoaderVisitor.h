#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include <osg/Drawable>
#include <osg/Geode>
#include <osg/Image>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>

#include "input/osgb/OsgbFile.h"

namespace PELK {

struct Material;

// Walks one loaded scene (every child of every level-of-detail node) and fills an OsgbFile: the
// textured meshes of its Geodes, and the child files its paged nodes name.
class LoaderVisitor : public osg::NodeVisitor {
public:
    LoaderVisitor(OsgbFile& file, std::string folder, const LoaderOptions& options);

    void apply(osg::PagedLOD& node) override;
    void apply(osg::Geode& node) override;
    void apply(osg::Node& node) override;

    // The drawable as a mesh in world coordinates (the matrix of the path being visited), with the
    // material of its state; null when it is not a geometry, its arrays cannot be read, or its
    // state gives no textured material.
    std::shared_ptr<Mesh> createMesh(osg::Drawable& drawable);

    // A scene deeper than this, or with more node visits than maxVisits (a graph that names its
    // own ancestors, or shares sub-graphs without end), is not descended further.
    static constexpr size_t maxDepth = 256;
    static constexpr size_t maxVisits = size_t(1) << 20;

private:
    // The textured material of the drawable's state: its own state set, and for what that lacks
    // the state sets of the nodes above it, nearest first. Null when there is none.
    std::shared_ptr<Material> readStateSet(osg::Drawable& drawable);
    // False (after one WARNING) when the current node must not be descended.
    bool mayDescend();

    OsgbFile& file_;
    std::string folder_;
    const LoaderOptions& options_;
    // One material (and texture) per image of the file; null for an image that could not be read.
    std::map<const osg::Image*, std::shared_ptr<Material>> materials_;
    size_t visits_ = 0;
    bool limitLogged_ = false;
};

}  // namespace PELK
