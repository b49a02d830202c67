#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include <osg/Drawable>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Material>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osg/Texture2D>
#include <osg/Vec4f>

#include "input/osgb/OsgbFile.h"

namespace PELK {

struct Material;

// Walks one loaded scene (every child of every level-of-detail node) and fills an OsgbFile: the
// meshes of its Geodes' drawables, textured or coloured, and the child files its paged nodes
// name.
class LoaderVisitor : public osg::NodeVisitor {
public:
    LoaderVisitor(OsgbFile& file, std::string folder, const LoaderOptions& options);

    void apply(osg::PagedLOD& node) override;
    void apply(osg::Geode& node) override;
    void apply(osg::Node& node) override;

    // The drawable as a mesh in world coordinates (the matrix of the path being visited). With a 2D
    // texture on unit 0 of its state, the mesh has that texture and its coordinates, and is null when
    // either can't be read or the state has no osg::Material. Without one, the mesh has no texture
    // coordinates and a material of its colour (untexturedMaterial). Null as well when it is not a
    // geometry or its vertices cannot be read.
    std::shared_ptr<Mesh> createMesh(osg::Drawable& drawable);

    // A scene deeper than this, or with more node visits than maxVisits (a graph that names its
    // own ancestors, or shares sub-graphs without end), is not descended further.
    static constexpr size_t maxDepth = 256;
    static constexpr size_t maxVisits = size_t(1) << 20;

private:
    // What the drawable is drawn with: its own state set, and for what that lacks the state sets of
    // the nodes above it, nearest first.
    struct DrawableState {
        const osg::Material* material = nullptr;
        const osg::Texture2D* texture = nullptr;  // on unit 0
    };
    DrawableState readStateSet(osg::Drawable& drawable);
    // The material of the texture's image, made once per image; null (after a log line) when the
    // state has no osg::Material or the image can't be read.
    std::shared_ptr<Material> texturedMaterial(const DrawableState& state);
    // The colour of an untextured geometry: the colour array's when OpenSceneGraph would draw it
    // (no osg::Material, or one whose colour mode takes the diffuse colour from it), else the
    // osg::Material's front diffuse colour, else white. An array bound per vertex gives the mesh's
    // vertex colours and leaves the material white. One material per colour in the file.
    std::shared_ptr<Material> untexturedMaterial(const osg::Material* material, const osg::Geometry& geometry,
                                                 Mesh& mesh);
    // False (after one WARNING) when the current node must not be descended.
    bool mayDescend();

    OsgbFile& file_;
    std::string folder_;
    const LoaderOptions& options_;
    // One material (and texture) per image of the file; null for an image that could not be read.
    std::map<const osg::Image*, std::shared_ptr<Material>> materials_;
    std::map<osg::Vec4f, std::shared_ptr<Material>> colours_;
    size_t visits_ = 0;
    bool limitLogged_ = false;
};

}  // namespace PELK
