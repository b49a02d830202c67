// Face groups and opposite edges from edges hashed by their rings equal those found by walking
// the rings pair by pair, on meshes with many coincident copies, flipped and re-triangulated
// copies, duplicated edges, ignored faces, rings in any cyclic order, and random soups.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AtlasTestSupport.h"
#include "atlas/AtlasMesh.h"

using namespace atlas::internal;
using atlas_test::AtlasTest;

namespace {

class FaceGroupsTest : public AtlasTest {};

struct MeshDeleter {
    void operator()(AtlasMesh* mesh) const { destroy(mesh); }
};
using MeshPtr = std::unique_ptr<AtlasMesh, MeshDeleter>;

struct Face {
    uint32_t a, b, c;
    bool ignored = false;
};

struct Soup {
    std::vector<Vector3> positions;
    std::vector<Face> faces;
    uint32_t add(float x, float y, float z)
    {
        positions.emplace_back(x, y, z);
        return static_cast<uint32_t>(positions.size() - 1);
    }
};

MeshPtr meshOf(const Soup& soup, uint32_t flags)
{
    MeshPtr mesh(create<AtlasMesh>(1e-6f, static_cast<uint32_t>(soup.positions.size()),
                                   static_cast<uint32_t>(soup.faces.size()), flags, 0u));
    for (const Vector3& p : soup.positions)
        mesh->addVertex(p);
    for (const Face& f : soup.faces)
        mesh->addFace(f.a, f.b, f.c, f.ignored);
    mesh->buildColocalRings();
    return mesh;
}

// A unit quad of its own four vertices, split along (0,0)-(1,1) or along (1,0)-(0,1), facing up
// or down.
void addQuad(Soup& soup, bool otherDiagonal, bool flipped, float z = 0)
{
    const uint32_t v0 = soup.add(0, 0, z), v1 = soup.add(1, 0, z), v2 = soup.add(1, 1, z), v3 = soup.add(0, 1, z);
    Face f0 = otherDiagonal ? Face{v0, v1, v3} : Face{v0, v1, v2};
    Face f1 = otherDiagonal ? Face{v1, v2, v3} : Face{v0, v2, v3};
    if (flipped) {
        std::swap(f0.b, f0.c);
        std::swap(f1.b, f1.c);
    }
    soup.faces.push_back(f0);
    soup.faces.push_back(f1);
}

// n x n quads, each of its own vertices, so that every inner corner is a ring of four.
void addUnweldedGrid(Soup& soup, uint32_t n, float z)
{
    for (uint32_t y = 0; y < n; y++) {
        for (uint32_t x = 0; x < n; x++) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const uint32_t v0 = soup.add(fx, fy, z), v1 = soup.add(fx + 1, fy, z);
            const uint32_t v2 = soup.add(fx + 1, fy + 1, z), v3 = soup.add(fx, fy + 1, z);
            soup.faces.push_back({v0, v1, v2});
            soup.faces.push_back({v0, v2, v3});
        }
    }
}

// Triangles over a 3 x 3 x 2 lattice, each corner a new vertex or an earlier one, some faces
// repeated exactly or reversed, some ignored: coincidences of every kind.
Soup randomSoup(uint32_t seed, uint32_t faceCount)
{
    uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    Soup soup;
    std::vector<std::vector<uint32_t>> atPoint(18);
    auto corner = [&](uint32_t point) {
        std::vector<uint32_t>& copies = atPoint[point];
        if (copies.empty() || next(3) == 0) {
            copies.push_back(soup.add(float(point % 3), float(point / 3 % 3), float(point / 9)));
            return copies.back();
        }
        return copies[next(static_cast<uint32_t>(copies.size()))];
    };
    while (soup.faces.size() < faceCount) {
        const uint32_t kind = next(10);
        if (kind == 0 && !soup.faces.empty()) {
            soup.faces.push_back(soup.faces[next(static_cast<uint32_t>(soup.faces.size()))]);
        } else if (kind == 1 && !soup.faces.empty()) {
            Face f = soup.faces[next(static_cast<uint32_t>(soup.faces.size()))];
            std::swap(f.b, f.c);
            soup.faces.push_back(f);
        } else {
            const uint32_t p0 = next(18), p1 = next(18), p2 = next(18);
            if (p0 == p1 || p1 == p2 || p0 == p2)
                continue;
            soup.faces.push_back({corner(p0), corner(p1), corner(p2)});
        }
        soup.faces.back().ignored = next(25) == 0;
    }
    return soup;
}

struct Topology {
    uint32_t groupCount = 0;
    std::vector<uint32_t> groups;
    std::vector<uint32_t> opposite;
    std::vector<bool> boundary;
};

Topology topologyOf(const AtlasMesh& mesh)
{
    Topology t;
    t.groupCount = mesh.faceGroupCount();
    for (uint32_t f = 0; f < mesh.faceCount(); f++)
        t.groups.push_back(mesh.faceGroup(f));
    for (uint32_t e = 0; e < mesh.edgeCount(); e++)
        t.opposite.push_back(mesh.oppositeEdge(e));
    for (uint32_t v = 0; v < mesh.vertexCount(); v++)
        t.boundary.push_back(mesh.isBoundaryVertex(v));
    return t;
}

// Builds face groups (with that flag) and opposite edges both ways, after `prepare` has set the
// ring links, and compares every face's group and every edge's opposite.
void expectSameAsWalk(const Soup& soup, uint32_t flags, const std::function<void(AtlasMesh&)>& prepare = {})
{
    MeshPtr byRings = meshOf(soup, flags), byWalk = meshOf(soup, flags);
    if (prepare) {
        prepare(*byRings);
        prepare(*byWalk);
    }
    if (flags & MeshFlags::HasFaceGroups) {
        byRings->buildFaceGroups();
        byWalk->buildFaceGroupsByWalk();
    }
    byRings->buildOppositeEdges();
    byWalk->buildOppositeEdgesByWalk();
    const Topology a = topologyOf(*byRings), b = topologyOf(*byWalk);
    EXPECT_EQ(a.groupCount, b.groupCount);
    EXPECT_EQ(a.groups, b.groups);
    EXPECT_EQ(a.opposite, b.opposite);
    EXPECT_EQ(a.boundary, b.boundary);
}

TEST_F(FaceGroupsTest, SameAsTheWalkOverEveryRingPair)
{
    const uint32_t grouped = MeshFlags::HasFaceGroups | MeshFlags::HasIgnoredFaces;
    struct Case {
        std::string name;
        Soup soup;
        uint32_t flags;
    };
    std::vector<Case> cases;
    {
        Soup s;
        for (int i = 0; i < 40; i++)
            addQuad(s, false, false);
        cases.push_back({"40 coincident quads", s, grouped});
        cases.push_back({"40 coincident quads, no face groups", s, MeshFlags::HasIgnoredFaces});
    }
    {
        Soup s;
        for (int i = 0; i < 30; i++)
            addQuad(s, i % 3 == 1, i % 2 == 1);
        cases.push_back({"quads flipped and split the other way", s, grouped});
    }
    {
        Soup s;
        for (int i = 0; i < 3; i++)
            addUnweldedGrid(s, 4, 0);
        addUnweldedGrid(s, 3, 1);
        cases.push_back({"three coincident unwelded grids", s, grouped});
    }
    {
        Soup s;
        addQuad(s, false, false);
        s.faces.push_back(s.faces[0]);  // the same directed edges twice
        s.faces.push_back(s.faces[1]);
        s.faces[2].ignored = true;
        addQuad(s, false, true);
        cases.push_back({"repeated faces, one ignored", s, grouped});
    }
    {
        Soup s;
        addQuad(s, false, false);
        const uint32_t v = s.add(0, 0, 0), w = s.add(2, 0, 0);
        s.faces.push_back({0, v, w});  // two corners on one ring
        s.faces.push_back({v, 1, w});
        cases.push_back({"a face with two corners on one ring", s, grouped});
    }
    for (uint32_t seed = 1; seed <= 12; seed++)
        cases.push_back({"random soup " + std::to_string(seed), randomSoup(seed, 60 + seed * 10), grouped});
    cases.push_back({"random soup, no face groups", randomSoup(99, 150), MeshFlags::HasIgnoredFaces});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameAsWalk(c.soup, c.flags);
    }
}

// Rings in another cyclic order than ascending: the walk from a vertex follows the links, and
// so must the choice among candidates.
TEST_F(FaceGroupsTest, RingsInAnyCyclicOrder)
{
    const uint32_t grouped = MeshFlags::HasFaceGroups | MeshFlags::HasIgnoredFaces;
    for (uint32_t seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE(seed);
        const Soup soup = randomSoup(seed + 50, 120);
        expectSameAsWalk(soup, grouped, [](AtlasMesh& mesh) {
            // Reverse every ring: v -> w becomes w -> v.
            Array<uint32_t>& links = mesh.nextColocalVertices();
            std::vector<uint32_t> reversed(links.size());
            for (uint32_t v = 0; v < links.size(); v++)
                reversed[links[v]] = v;
            for (uint32_t v = 0; v < links.size(); v++)
                links[v] = reversed[v];
        });
    }
}

// Links that are not closed rings take the walk itself.
TEST_F(FaceGroupsTest, BrokenRingsTakeTheWalk)
{
    expectSameAsWalk(randomSoup(7, 100), MeshFlags::HasFaceGroups | MeshFlags::HasIgnoredFaces, [](AtlasMesh& mesh) {
        // A ring vertex linked to itself: its ring's walks from elsewhere never come back.
        Array<uint32_t>& links = mesh.nextColocalVertices();
        uint32_t v = 0;
        while (v < links.size() && links[v] == v)
            v++;
        ASSERT_LT(v, links.size());
        links[v] = v;
    });
}

// Coincident copies of one quad: each copy is a face group of its own two faces, and within it
// the two faces are each other's opposite across the diagonal.
TEST_F(FaceGroupsTest, CoincidentCopiesAreOneGroupEach)
{
    Soup soup;
    for (int i = 0; i < 500; i++)
        addQuad(soup, false, false);
    MeshPtr mesh = meshOf(soup, MeshFlags::HasFaceGroups | MeshFlags::HasIgnoredFaces);
    mesh->buildFaceGroups();
    mesh->buildOppositeEdges();
    ASSERT_EQ(mesh->faceGroupCount(), 500u);
    for (uint32_t copy = 0; copy < 500; copy++) {
        EXPECT_EQ(mesh->faceGroup(2 * copy), copy);
        EXPECT_EQ(mesh->faceGroup(2 * copy + 1), copy);
        // Edge 2 of the first face is the diagonal 2 -> 0; edge 0 of the second runs 0 -> 2.
        EXPECT_EQ(mesh->oppositeEdge(6 * copy + 2), 6 * copy + 3);
        EXPECT_EQ(mesh->oppositeEdge(6 * copy + 3), 6 * copy + 2);
        EXPECT_TRUE(mesh->isBoundaryEdge(6 * copy + 0));
    }
}

}  // namespace
