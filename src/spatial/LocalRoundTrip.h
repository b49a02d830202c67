#pragma once
// A node-local round trip: meshes taken into a node's frame in floats, worked on there, and brought
// back. Vertices that come back at the float position of a vertex taken in get that vertex's exact
// position, so the clip to the cube sees what the exact positions say: rounding would put a
// surface near a face plane the cube does not hold into that plane, and the face rule would drop
// it. Holds no cache object: usable on any thread.
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include <osg/Vec3d>
#include <osg/Vec3f>

#include "spatial/SpatialIndexNode.h"

namespace PELK {

class Mesh;
class SpatialMesh;

class LocalRoundTrip {
public:
    LocalRoundTrip() = default;
    // The node's frame: its cube and edge (the node is not referred to afterwards).
    explicit LocalRoundTrip(const SpatialIndexNode& node);

    // The piece in the node's frame (SpatialIndexNode::toLocal); its positions are remembered.
    std::shared_ptr<Mesh> toLocal(const std::shared_ptr<SpatialMesh>& piece);
    // Remembers the piece's positions without converting it.
    void remember(const SpatialMesh& piece);
    // The mesh in the index frame (SpatialIndexNode::toWorld), remembered vertices exact; which
    // vertices were remembered goes to `exact` when given.
    std::shared_ptr<SpatialMesh> toWorld(const std::shared_ptr<Mesh>& local, std::vector<bool>* exact = nullptr) const;

    const SpatialIndexNode& frame() const { return frame_; }
    size_t remembered() const { return exact_.size(); }

private:
    struct FloatKeyHash {
        size_t operator()(const osg::Vec3f& v) const {
            uint32_t bits[3];
            std::memcpy(bits, v.ptr(), sizeof bits);
            return (size_t(bits[0]) * 0x9E3779B97F4A7C15ull) ^ (size_t(bits[1]) * 0xC2B2AE3D27D4EB4Full) ^ bits[2];
        }
    };

    SpatialIndexNode frame_;
    std::unordered_map<osg::Vec3f, osg::Vec3d, FloatKeyHash> exact_;
};

}  // namespace PELK
