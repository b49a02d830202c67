/*
 * Loads test meshes from the CGAL data archive and samples point clouds on their surfaces.
 * loadScan extracts one OFF member with tar into the given folder and parses it with readOff,
 * which splits every polygon into triangles. sampleSurface then picks faces by area with a
 * generator seeded by the caller. It gives each point the unit normal of its face and a colour
 * derived from that normal, so the same seed yields the same cloud.
 */
#include "ScanSamples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include <osg/Vec3d>

namespace vantrel_test {

namespace {

constexpr char kDataArchive[] = "/usr/share/doc/libcgal-dev/data.tar.gz";

bool readOff(const std::filesystem::path& path, PlainMesh& mesh) {
    std::ifstream in(path);
    std::string magic;
    int vertices = 0, faces = 0, edges = 0;
    // The edge count is read but not used; zero or negative vertex or face counts reject the file.
    if (!(in >> magic >> vertices >> faces >> edges) || magic != "OFF" || vertices <= 0 || faces <= 0) return false;
    mesh.vertices.resize(size_t(vertices));
    for (auto& v : mesh.vertices)
        if (!(in >> v[0] >> v[1] >> v[2])) return false;
    for (int f = 0; f < faces; ++f) {
        int n = 0;
        // Any polygon of n corners is split into n - 2 triangles around its first corner; a quad 0
        // 1 2 3 gives (0, 1, 2) and (0, 2, 3).
        if (!(in >> n) || n < 3) return false;
        std::vector<int> corners(static_cast<size_t>(n));
        for (int& c : corners)
            if (!(in >> c) || c < 0 || c >= vertices) return false;
        for (int k = 1; k + 1 < n; ++k) mesh.triangles.push_back({corners[0], corners[k], corners[k + 1]});
    }
    return true;
}

}  // namespace

bool loadScan(const std::string& name, const std::filesystem::path& folder, PlainMesh& mesh) {
    const std::string member = "data/meshes/" + name + ".off";
    // Only the one member is extracted, and the folder is single-quoted for the shell.
    const std::string command = std::string("tar -xzf ") + kDataArchive + " -C '" + folder.string() + "' " + member;
    if (std::system(command.c_str()) != 0 || !readOff(folder / member, mesh)) {
        std::fprintf(stderr, "cannot read %s from %s (package libcgal-demo)\n", member.c_str(), kDataArchive);
        return false;
    }
    return true;
}

PELK::PointCloud sampleSurface(const PlainMesh& mesh, int count, unsigned seed) {
    const auto vec = [&](int i) {
        return osg::Vec3d(mesh.vertices[i][0], mesh.vertices[i][1], mesh.vertices[i][2]);
    };
    std::vector<double> cumulative;
    std::vector<osg::Vec3d> normals;
    double total = 0;
    for (const auto& t : mesh.triangles) {
        // The cross product's length is twice the triangle's area, hence the halving below.
        osg::Vec3d n = (vec(t[1]) - vec(t[0])) ^ (vec(t[2]) - vec(t[0]));
        total += n.length() / 2;
        n.normalize();
        normals.push_back(n);
        // A running total of area, non-decreasing, for the weighted pick below.
        cumulative.push_back(total);
    }
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    PELK::PointCloud cloud;
    cloud.points.reserve(size_t(count));
    while (int(cloud.points.size()) < count) {
        // lower_bound finds the first face whose running total reaches a uniform fraction of the
        // total area, so each face is picked in proportion to its area.
        const size_t f = size_t(std::lower_bound(cumulative.begin(), cumulative.end(), uniform(rng) * total) -
                                cumulative.begin());
        // Degenerate faces, whose normal stays zero after normalizing, are drawn again instead of
        // producing a point.
        if (f >= mesh.triangles.size() || normals[f].length2() == 0) continue;
        double u = uniform(rng), v = uniform(rng);
        // Reflecting (u, v) keeps the point inside the triangle and uniform over it; u = 0.7, v =
        // 0.6 becomes 0.3, 0.4.
        if (u + v > 1) u = 1 - u, v = 1 - v;
        const auto& t = mesh.triangles[f];
        PELK::CloudPoint p;
        p.position = osg::Vec3f(vec(t[0]) + (vec(t[1]) - vec(t[0])) * u + (vec(t[2]) - vec(t[0])) * v);
        p.normal = osg::Vec3f(normals[f]);
        // Each normal component in [-1, 1] maps to a channel in [0.1, 0.9], with alpha fixed at 1.
        p.colour = osg::Vec4f(0.5f + 0.4f * p.normal.x(), 0.5f + 0.4f * p.normal.y(), 0.5f + 0.4f * p.normal.z(), 1.0f);
        cloud.points.push_back(p);
    }
    return cloud;
}

}  // namespace vantrel_test
