#pragma once
// Clouds sampled from shapes of known surface, and measures of a reconstructed mesh against them.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

#include <osg/Vec3d>

#include "core/Mesh.h"
#include "render/PointCloud.h"

namespace vantrel_test {

// A colour that varies smoothly with the outward direction.
inline osg::Vec3f directionColor(const osg::Vec3d& direction) {
    return osg::Vec3f(0.5f + 0.4f * float(direction.x()), 0.5f + 0.3f * float(direction.y()),
                      0.5f - 0.35f * float(direction.z()));
}

// Evenly spread points (a Fibonacci spiral) on the sphere, outward normals, direction colours;
// with `upperHalfOnly` only those with z >= 0.
inline PELK::PointCloud sphereCloud(int count, const osg::Vec3d& center, double radius, bool upperHalfOnly = false) {
    PELK::PointCloud cloud;
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        const double z = 1.0 - (2.0 * i + 1.0) / count;
        if (upperHalfOnly && z < 0) continue;
        const double r = std::sqrt(1.0 - z * z), phi = golden * i;
        const osg::Vec3d n(r * std::cos(phi), r * std::sin(phi), z);
        PELK::CloudPoint p;
        p.position = osg::Vec3f(center + n * radius);
        p.normal = osg::Vec3f(n);
        const osg::Vec3f c = directionColor(n);
        p.colour = osg::Vec4f(c, 1.0f);
        cloud.points.push_back(p);
    }
    return cloud;
}

inline osg::Vec3d corner(const PELK::Mesh& mesh, unsigned index) { return osg::Vec3d(mesh.vertices[index]); }

inline double triangleArea(const PELK::Mesh& mesh, const osg::Vec3ui& t) {
    return ((corner(mesh, t[1]) - corner(mesh, t[0])) ^ (corner(mesh, t[2]) - corner(mesh, t[0]))).length() / 2;
}

inline double surfaceArea(const PELK::Mesh& mesh) {
    double area = 0;
    for (const osg::Vec3ui& t : mesh.triangles) area += triangleArea(mesh, t);
    return area;
}

// Volume enclosed by the triangles, positive when they face outwards.
inline double signedVolume(const PELK::Mesh& mesh, const osg::Vec3d& origin) {
    double volume = 0;
    for (const osg::Vec3ui& t : mesh.triangles) {
        const osg::Vec3d a = corner(mesh, t[0]) - origin, b = corner(mesh, t[1]) - origin, c = corner(mesh, t[2]) - origin;
        volume += a * (b ^ c) / 6;
    }
    return volume;
}

struct Topology {
    bool closed = true;  // every directed edge once, and its reverse once
    int components = 0;  // of the vertices that triangles use
};

inline Topology topology(const PELK::Mesh& mesh) {
    Topology result;
    std::map<std::pair<unsigned, unsigned>, int> directed;
    std::vector<unsigned> parent(mesh.vertices.size());
    std::iota(parent.begin(), parent.end(), 0u);
    const std::function<unsigned(unsigned)> root = [&](unsigned v) {
        return parent[v] == v ? v : parent[v] = root(parent[v]);
    };
    std::vector<bool> used(mesh.vertices.size(), false);
    for (const osg::Vec3ui& t : mesh.triangles)
        for (int k = 0; k < 3; ++k) {
            const unsigned a = t[k], b = t[(k + 1) % 3];
            ++directed[{a, b}];
            used[a] = true;
            parent[root(a)] = root(b);
        }
    for (const auto& [edge, count] : directed) {
        const auto reverse = directed.find({edge.second, edge.first});
        if (count != 1 || reverse == directed.end() || reverse->second != 1) result.closed = false;
    }
    for (unsigned v = 0; v < mesh.vertices.size(); ++v) result.components += used[v] && root(v) == v;
    return result;
}

// Mean and largest distance of the mesh's vertices to a surface given by its distance function.
struct Distances {
    double mean = 0;
    double max = 0;
};

inline Distances vertexDistances(const PELK::Mesh& mesh, const std::function<double(const osg::Vec3d&)>& distance) {
    Distances d;
    for (const osg::Vec3f& v : mesh.vertices) {
        const double e = distance(osg::Vec3d(v));
        d.mean += e;
        d.max = std::max(d.max, e);
    }
    if (!mesh.vertices.empty()) d.mean /= double(mesh.vertices.size());
    return d;
}

// Mean absolute difference per channel between the vertex colours and the colour of the
// direction from the centre.
inline double meanColorError(const PELK::Mesh& mesh, const osg::Vec3d& center) {
    double sum = 0;
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        osg::Vec3d n = osg::Vec3d(mesh.vertices[i]) - center;
        n.normalize();
        const osg::Vec3f expected = directionColor(n);
        for (int a = 0; a < 3; ++a) sum += std::fabs(mesh.colors[i][a] - expected[a]);
    }
    return mesh.vertices.empty() ? 0 : sum / (3.0 * double(mesh.vertices.size()));
}

}  // namespace vantrel_test
