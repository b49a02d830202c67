/*
 * Tests how SpatialMesh pieces are built from shared Mesh data, moved between world space and a
 * SpatialIndexNode's local frame, clipped, cut, measured and stored. fromMesh applies a
 * double-precision matrix to a Mesh and drops arrays or triangles it cannot use, while leaving the
 * source Mesh unchanged. Node frames are exercised through toLocal, toWorld and LocalRoundTrip.
 * interWithAABB and cutByPlane must keep area, colours and objID. normalizeMaterial folds opacity
 * into a texture. The record tests save a piece through the cache, read the raw JSON and blob
 * back, and require load then save to reproduce both byte for byte.
 */
#include "spatial/SpatialMesh.h"

#include <cmath>
#include <functional>
#include <random>

#include "core/Model.h"
#include "core/Texture.h"
#include "spatial/CacheFixture.h"
#include "spatial/LocalRoundTrip.h"
#include "spatial/SpatialIndex.h"
#include "spatial/SpatialIndexNode.h"

namespace PELK {
namespace {

// Builds a unit square in the z = 0 plane with two triangles wound counter-clockwise as seen from
// +z, so their cross-product normals point along +z. The optional normals are all (0, 0, 1), and
// the optional uvs match the corners.
std::shared_ptr<Mesh> quad(bool withNormals, bool withUvs) {
    auto m = std::make_shared<Mesh>();
    m->vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    if (withNormals) m->normals.assign(4, osg::Vec3f(0, 0, 1));
    if (withUvs) m->uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    m->triangles = {{0, 1, 2}, {0, 2, 3}};
    return m;
}

// Every pixel gets the same 32-bit word, whatever the channel count, so there are w * h pixels.
// The size_t cast keeps the product from overflowing int.
std::shared_ptr<Texture> solidTexture(int w, int h, int channels, uint32_t word) {
    auto t = std::make_shared<Texture>();
    t->width = w;
    t->height = h;
    t->channels = channels;
    t->pixels.assign(size_t(w) * h, word);
    return t;
}

// Returns an unnormalised cross product of two edges taken from corner 0. Its sign follows the
// winding, so the tests look only at the sign of z.
osg::Vec3d faceNormal(const SpatialMesh& p, const MeshTriangle& t) {
    return (p.vertices[t[1]] - p.vertices[t[0]]) ^ (p.vertices[t[2]] - p.vertices[t[0]]);
}

// Scaling by -1 in x then translating has determinant -1, so isMirrored is true, and fromMesh must
// swap two corners to keep the faces pointing along their normals. The shared mesh is compared
// against a copy afterwards to prove that conversion never writes into it.
TEST(SpatialMesh, MirroredMatrixReversesWindingAndSharedMeshStaysUntouched) {
    CachManager cache;
    const std::shared_ptr<Mesh> mesh = quad(true, true);
    mesh->normals[0] = osg::Vec3f(0, 0, 2);  // not unit: the piece normalises its own copy
    // Copy taken before any conversion, so the checks at the end compare against the untouched
    // data.
    const Mesh before = *mesh;
    const Matrixd mirror = Matrixd::scale(-1, 1, 1) * Matrixd::translate(10, 0, 0);
    const Matrixd rotate = Matrixd::rotate(osg::PI_2, osg::Vec3d(1, 0, 0));

    SpatialMesh plain, mirrored, first, second;
    plain.fromMesh(cache, mesh, Matrixd(), nullptr);
    mirrored.fromMesh(cache, mesh, mirror, nullptr);
    // An instanced mesh converted twice gives the same piece twice.
    first.fromMesh(cache, mesh, rotate, nullptr);
    second.fromMesh(cache, mesh, rotate, nullptr);

    EXPECT_FALSE(isMirrored(Matrixd()));
    EXPECT_TRUE(isMirrored(mirror));
    // Two negative scales give determinant +1, which is a half turn about z rather than a
    // reflection.
    EXPECT_FALSE(isMirrored(Matrixd::scale(-1, -1, 1)));
    ASSERT_EQ(mirrored.triangles.size(), 2u);
    // For the mirror, {0, 1, 2} becomes {0, 2, 1}: corners 1 and 2 are swapped.
    EXPECT_EQ(mirrored.triangles[0], (MeshTriangle{0, 2, 1}));
    for (const MeshTriangle& t : plain.triangles) EXPECT_GT(faceNormal(plain, t).z(), 0);
    // Mirrored in x, the face still points the way its (unchanged) normals do.
    for (const MeshTriangle& t : mirrored.triangles) EXPECT_GT(faceNormal(mirrored, t).z(), 0);

    // Converting the same mesh with the same matrix twice must give identical normals.
    EXPECT_EQ(first.normals, second.normals);
    EXPECT_NEAR(first.normals[0].y(), -1.0, 1e-6);  // (0, 0, 1) turned about x
    EXPECT_EQ(mesh->normals, before.normals);
    EXPECT_EQ(mesh->vertices, before.vertices);
    EXPECT_EQ(mesh->triangles, before.triangles);
}

// Three normals and five uvs do not match four vertices, so fromMesh drops both arrays. The added
// triangle uses index 4, past the last vertex 3, so only the quad's two triangles survive.
TEST(SpatialMesh, MismatchedArraysAndBadTrianglesAreDropped) {
    CachManager cache;
    auto mesh = quad(true, true);
    mesh->normals.pop_back();
    mesh->uvs.push_back({0, 0});
    mesh->triangles.push_back({0, 1, 4});
    SpatialMesh p;
    p.fromMesh(cache, mesh, Matrixd(), nullptr);
    EXPECT_TRUE(p.normals.empty());
    EXPECT_TRUE(p.uvs.empty());
    EXPECT_EQ(p.triangles.size(), 2u);
    EXPECT_EQ(p.vertices.size(), 4u);
}

// The translation is applied in double precision, and the corner (1, 0, 0) is compared exactly
// against 4000001. xMax reads the bound that fromMesh computed from the placed vertices.
TEST(SpatialMesh, PositionsArePlacedInDoublePrecision) {
    CachManager cache;
    auto mesh = quad(false, false);
    SpatialMesh p;
    p.fromMesh(cache, mesh, Matrixd::translate(4000000.0, 500000.0, 0), nullptr);
    EXPECT_EQ(p.vertices[1], osg::Vec3d(4000001.0, 500000.0, 0));
    EXPECT_DOUBLE_EQ(p.xMax(), 4000001.0);
}

// Corner c is b scaled by t along the segment from the origin, so the triangle has zero area in
// exact arithmetic. Rounding in the three edge lengths can still make Heron's product negative, so
// its area is not a number.
TEST(SpatialMesh, NanAreaTrianglesAreRemovedAlone) {
    CachManager cache;
    // Find a nearly collinear float triangle whose Heron product rounds below zero.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1), t(0, 1);
    osg::Vec3f a, b, c;
    for (int i = 0;; ++i) {
        // Caps the random search at a million tries so a bad seed fails the test instead of
        // looping forever.
        ASSERT_LT(i, 1000000);
        a = osg::Vec3f(0, 0, 0);
        b = osg::Vec3f(u(rng), u(rng), u(rng));
        c = b * t(rng);
        const osg::Vec3d da(a), db(b), dc(c);
        const double e0 = (da - db).length(), e1 = (db - dc).length(), e2 = (dc - da).length();
        const double s = (e0 + e1 + e2) * 0.5;
        // A negative product is exactly the case whose square root is NaN, which is the case the
        // test needs.
        if ((s - e0) * s * (s - e1) * (s - e2) < 0) break;
    }
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices = {a, b, c, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    // The bad triangle appears twice and both copies must go. {5, 4, 3} is the good triangle
    // reversed and must be kept, so duplicates are not merged.
    mesh->triangles = {{3, 4, 5}, {0, 1, 2}, {5, 4, 3}, {0, 1, 2}};
    SpatialMesh p;
    p.fromMesh(cache, mesh, Matrixd(), nullptr);
    EXPECT_EQ(p.triangles, (std::vector<MeshTriangle>{{3, 4, 5}, {5, 4, 3}}));
    // Two copies of a right triangle with unit legs give 0.5 + 0.5 = 1.
    EXPECT_NEAR(p.caculArea(), 1.0, 1e-12);
}

// Local coordinates of -0.5 and +0.5 on every axis must map exactly onto the node's min and max
// faces. This is checked for nodes built from negative, large and small constructor arguments,
// with the last column of each row passed as the constructor's final argument.
TEST(SpatialMesh, NodeLocalFacesMapBackExactlyOntoTheCube) {
    CachManager cache;
    SpatialIndex tree(cache, nullptr, true);
    // A result lying in a face must stay in its cube: the clip keeps a mesh within the closed cube
    // whole, and one just past a face is cut there.
    const int32_t nodes[][4] = {{17, 1, 1, -1}, {17, 0, 1, -1}, {12, 13, -7, 2}, {19, -3, 250, -1}, {5, 1, 2, 3}};
    for (const auto& n : nodes) {
        SpatialIndexNode node(&tree, n[1], n[2], n[3], n[0]);
        SCOPED_TRACE(node.id);
        auto local = std::make_shared<Mesh>();
        local->vertices = {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, {0.5f, -0.5f, -0.5f}};
        local->triangles = {{0, 1, 2}, {0, 3, 1}};
        const std::shared_ptr<SpatialMesh> world = node.toWorld(local);
        ASSERT_EQ(world->vertices.size(), 4u);
        EXPECT_EQ(world->vertices[0], node._min);
        EXPECT_EQ(world->vertices[1], node._max);
        EXPECT_EQ(world->vertices[2], osg::Vec3d(node.xMin(), node.yMax(), node.zMax()));
        EXPECT_EQ(world->vertices[3], osg::Vec3d(node.xMax(), node.yMin(), node.zMin()));
    }
}

TEST(SpatialMesh, LocalAndWorldRoundTrip) {
    CachManager cache;
    SpatialIndex tree(cache, nullptr, true);
    SpatialIndexNode node(&tree, 13, -7, 2, 12);
    auto piece = std::make_shared<SpatialMesh>();
    const osg::Vec3d c = node.center();
    // The vertices are offset from the node centre by a wide spread, up to -4000 in x. The loop
    // below requires every local coordinate to land within ±0.5.
    piece->vertices = {c + osg::Vec3d(1.25, -3, 2), c + osg::Vec3d(-4000, 100, 0.5), c + osg::Vec3d(7, 8, -9)};
    piece->normals = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
    piece->uvs = {{0, 0}, {1, 0}, {0, 1}};
    piece->triangles = {{0, 1, 2}};
    piece->computeBound();
    const std::shared_ptr<Mesh> local = node.toLocal(piece);
    for (const osg::Vec3f& v : local->vertices)
        for (int a = 0; a < 3; ++a) EXPECT_LE(std::abs(v[a]), 0.5f);
    const std::shared_ptr<SpatialMesh> back = node.toWorld(local);
    ASSERT_EQ(back->vertices.size(), 3u);
    // Local coordinates are floats, so the allowed error scales with the node's tileSize, at about
    // float precision relative to the cube.
    for (size_t i = 0; i < 3; ++i) EXPECT_LT((back->vertices[i] - piece->vertices[i]).length(), node.tileSize * 1e-7);
    ASSERT_EQ(back->normals.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_LT((back->normals[i] - piece->normals[i]).length(), 1e-6);
    EXPECT_EQ(back->triangles, piece->triangles);

    Model model;
    // addMeshToModel returns false for a null piece. The valid call creates a root holding one
    // mesh with one face normal, one for the piece's single triangle.
    EXPECT_TRUE(node.addMeshToModel(piece, model, false));
    EXPECT_FALSE(node.addMeshToModel(nullptr, model, false));
    ASSERT_TRUE(model.root);
    EXPECT_EQ(model.meshes.size(), 1u);
    EXPECT_EQ(model.root->meshes.size(), 1u);
    EXPECT_EQ(model.root->meshes[0]->faceNormals.size(), 1u);
}

// The round trip through a node's frame brings remembered vertices back exactly, both for meshes
// taken in by it and for pieces only remembered; vertices it never saw come back as toWorld places
// them. Vertices a float step from a face would otherwise land in it.
TEST(SpatialMesh, NodeLocalRoundTripBringsRememberedVerticesBackExactly) {
    CachManager cache;
    SpatialIndex tree(cache, nullptr, true);
    // Vertices sit 1e-7 inside the faces, closer than float local coordinates can resolve, so a
    // plain toWorld rounds vertex 0 onto xMax. LocalRoundTrip must restore the originals whether
    // it converted the piece itself or only remembered it.
    SpatialIndexNode node(&tree, 13, -7, 2, 20);
    auto piece = std::make_shared<SpatialMesh>();
    piece->vertices = {{node.xMax() - 1e-7, node.center().y() + 0.1, node.center().z()},
                       {node.xMin() + 1e-7, node.center().y() + 1.3, node.center().z() - 2.7},
                       {node.center().x() + 0.3, node.yMax() - 1e-7, node.zMin() + 1e-7}};
    piece->triangles = {{0, 1, 2}};
    piece->computeBound();
    for (const bool takenIn : {true, false}) {
        SCOPED_TRACE(takenIn ? "taken in" : "remembered");
        LocalRoundTrip trip(node);
        // Both cases start from node.toLocal. In the taken-in case this is replaced by the trip's
        // own conversion, so the remembered case reuses the node's output.
        std::shared_ptr<Mesh> local = node.toLocal(piece);
        if (takenIn)
            local = trip.toLocal(piece);
        else
            trip.remember(*piece);
        // Rounded into the faces on the way.
        EXPECT_EQ(node.toWorld(local)->vertices[0].x(), node.xMax());
        // A vertex the trip never saw must fall back to exactly what node.toWorld gives it.
        local->vertices.emplace_back(0.25f, -0.125f, 0.0625f);  // a vertex the trip never saw
        const std::shared_ptr<SpatialMesh> back = trip.toWorld(local);
        ASSERT_EQ(back->vertices.size(), 4u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(back->vertices[i], piece->vertices[i]) << i;
        EXPECT_EQ(back->vertices[3], node.toWorld(local)->vertices[3]);
        // The bound of the returned piece is rebuilt from the restored vertices, so its max x is
        // the original value just inside the face, not the face itself.
        EXPECT_EQ(static_cast<const osg::BoundingBoxd&>(*back)._max.x(), piece->xMax());
    }
}

// With a margin of 0.5, a piece inside the box comes back as the same pointer, and a disjoint box
// gives null. With margin 0, the unit quad spanning 0.25 to 1.25 is cut to 0.75 by 0.75, an area
// of 0.5625. The cut is a new object with empty ids and zero-filled uvs, and the source keeps
// none.
TEST(SpatialMesh, ClippingAnInsidePieceReturnsTheSameObject) {
    CachManager cache;
    auto piece = std::make_shared<SpatialMesh>();
    piece->fromMesh(cache, quad(false, false), Matrixd::translate(0.25, 0.25, 0.25), nullptr);
    piece->id = "kept";
    EXPECT_EQ(interWithAABB(piece, osg::BoundingBoxd(0, 0, 0, 2, 2, 2), 0.5), piece);
    EXPECT_EQ(interWithAABB(piece, osg::BoundingBoxd(5, 5, 5, 6, 6, 6), 0.5), nullptr);
    const auto cut = interWithAABB(piece, osg::BoundingBoxd(0, 0, 0, 1, 1, 1), 0.0);
    ASSERT_TRUE(cut);
    EXPECT_NE(cut, piece);
    EXPECT_TRUE(cut->id.empty());
    EXPECT_TRUE(cut->objID.empty());
    EXPECT_EQ(cut->uvs.size(), cut->vertices.size());  // zero-filled, the source has none
    EXPECT_TRUE(piece->uvs.empty());
    EXPECT_NEAR(cut->caculArea(), 0.75 * 0.75, 1e-12);

    // The plane x = 0.75 with a +x normal splits the quad (x from 0.25 to 1.25) into two halves
    // whose areas sum to 1.
    const auto parts = piece->cutByPlane(osg::Vec3d(0.75, 0, 0), osg::Vec3d(1, 0, 0));
    ASSERT_TRUE(parts.first && parts.second);
    EXPECT_NEAR(parts.first->caculArea() + parts.second->caculArea(), 1.0, 1e-12);
}

// objID carries over to both clipped and cut parts, while the previous test shows that id does
// not.
TEST(SpatialMesh, CutAndClippedPartsKeepTheSourceNodeName) {
    CachManager cache;
    auto piece = std::make_shared<SpatialMesh>();
    piece->fromMesh(cache, quad(false, false), Matrixd::translate(0.25, 0.25, 0.25), nullptr);
    piece->objID = "house";
    const auto clipped = interWithAABB(piece, osg::BoundingBoxd(0, 0, 0, 1, 1, 1), 0.0);
    ASSERT_TRUE(clipped && clipped != piece);
    EXPECT_EQ(clipped->objID, "house");
    const auto parts = piece->cutByPlane(osg::Vec3d(0.75, 0, 0), osg::Vec3d(1, 0, 0));
    ASSERT_TRUE(parts.first && parts.second);
    EXPECT_EQ(parts.first->objID, "house");
    EXPECT_EQ(parts.second->objID, "house");
}

// Scaling by 3 gives an area of 9. The uvs span all of [0, 1]², so pixelArea equals the full 64 ×
// 32 = 2048 texels. It is zero without a material or without uvs.
TEST(SpatialMesh, PixelAreaCountsDiffuseTexels) {
    CachManager cache;
    auto piece = std::make_shared<SpatialMesh>();
    piece->fromMesh(cache, quad(false, true), Matrixd::scale(3, 3, 3), nullptr);
    EXPECT_EQ(piece->pixelArea(), 0.0);  // no material
    piece->material = std::make_shared<Material>();
    piece->material->diffuseTexture = solidTexture(64, 32, 3, 0);
    EXPECT_NEAR(piece->pixelArea(), 64.0 * 32.0, 1e-9);
    EXPECT_NEAR(piece->caculArea(), 9.0, 1e-12);
    piece->uvs.clear();
    EXPECT_EQ(piece->pixelArea(), 0.0);
}

// A null material gives null. An opaque material with a 3-channel texture comes back unchanged,
// and so does one whose texture already has 4 channels, even with opacity 0.5.
TEST(SpatialMesh, NormalizeMaterialFoldsOpacityIntoTheTexture) {
    CachManager cache;
    EXPECT_EQ(normalizeMaterial(cache, nullptr), nullptr);
    auto opaque = std::make_shared<Material>();
    opaque->diffuseTexture = solidTexture(4, 2, 3, 0xFF112233u);
    EXPECT_EQ(normalizeMaterial(cache, opaque), opaque);
    auto rgba = std::make_shared<Material>();
    rgba->opacity = 0.5f;
    rgba->diffuseTexture = solidTexture(4, 2, 4, 0x80112233u);
    EXPECT_EQ(normalizeMaterial(cache, rgba), rgba);

    auto half = std::make_shared<Material>();
    half->color = osg::Vec4f(0.5f, 0.25f, 1, 1);
    half->opacity = 0.5f;
    half->diffuseTexture = solidTexture(4, 2, 3, 0xFF112233u);
    // Opacity 0.5 over a 3-channel texture yields a new material with opacity 1, the same colour
    // and a 4-channel copy whose alpha is 0.5 × 255 = 127.5 truncated to 0x7F. The source texture
    // keeps 0xFF.
    const auto folded = normalizeMaterial(cache, half);
    ASSERT_NE(folded, half);
    EXPECT_EQ(folded->opacity, 1.0f);
    EXPECT_EQ(folded->color, half->color);
    EXPECT_FALSE(folded->opacityTexture);
    ASSERT_TRUE(folded->diffuseTexture);
    EXPECT_EQ(folded->diffuseTexture->channels, 4);
    EXPECT_EQ(folded->diffuseTexture->pixels[5], 0x7F112233u);  // 0.5 * 255 truncated
    EXPECT_EQ(half->diffuseTexture->pixels[5], 0xFF112233u);

    auto masked = std::make_shared<Material>();
    masked->diffuseTexture = solidTexture(4, 2, 3, 0xFF112233u);
    // The 2×1 opacity texture is smaller than the 4×2 diffuse one. Its low byte 0x40 must reach
    // the alpha of diffuse pixel 0 while the colour bytes stay 0x112233.
    masked->opacityTexture = solidTexture(2, 1, 3, 0xFF000040u);
    const auto maskedOut = normalizeMaterial(cache, masked);
    EXPECT_EQ(maskedOut->diffuseTexture->pixels[0] >> 24, 0x40u);
    EXPECT_EQ(maskedOut->diffuseTexture->pixels[0] & 0xFFFFFFu, 0x112233u);
}
// Fixture giving the tests cache() and its underlying store() for raw record access.
class SpatialMeshRecord : public CacheFixture {};

// The translation uses fractions that are exact in binary, so saved coordinates can be compared
// bit for bit. objID holds non-ASCII bytes that the record must carry unchanged. The texture is
// saved first so the material can refer to it by id.
std::shared_ptr<SpatialMesh> samplePiece(CachManager& cache, bool withNormals, bool withUvs, bool withMaterial) {
    auto piece = std::make_shared<SpatialMesh>();
    piece->fromMesh(cache, quad(withNormals, withUvs), Matrixd::translate(1234567.125, -7654321.5, 33.25), nullptr);
    piece->objID = "node \xE5\x9D\x97";
    if (withMaterial) {
        piece->material = std::make_shared<Material>();
        piece->material->color = osg::Vec4f(0.1f, 0.2f, 0.3f, 0.4f);
        piece->material->opacity = 0.75f;
        piece->material->diffuseTexture = solidTexture(2, 2, 4, 0x80402010u);
        EXPECT_TRUE(saveTexture(cache, piece->material->diffuseTexture));
    }
    return piece;
}

// Bit 0 of variant adds normals, bit 1 adds uvs, and only variant 3 adds a material. Saving
// assigns a 32-character id. The JSON "g" section records normal and uv counts of 0 or 4, and has
// "m" only when there is a material.
TEST_F(SpatialMeshRecord, RoundTripsBitForBit) {
    for (int variant = 0; variant < 4; ++variant) {
        SCOPED_TRACE(variant);
        const auto piece = samplePiece(cache(), variant & 1, variant & 2, variant == 3);
        ASSERT_TRUE(saveSpatialMesh(cache(), piece));
        EXPECT_EQ(piece->id.size(), 32u);
        nlohmann::json json1;
        std::string bytes1;
        ASSERT_TRUE(store().read(piece->id, "mesh", json1, bytes1));
        EXPECT_EQ(json1["g"]["n"], (variant & 1) ? 4u : 0u);
        EXPECT_EQ(json1["g"]["t"], (variant & 2) ? 4u : 0u);
        EXPECT_EQ(json1["g"].contains("m"), variant == 3);

        auto back = std::make_shared<SpatialMesh>();
        back->id = piece->id;
        ASSERT_TRUE(back->load(cache()));
        EXPECT_EQ(back->vertices, piece->vertices);
        EXPECT_EQ(back->normals, piece->normals);
        EXPECT_EQ(back->uvs, piece->uvs);
        EXPECT_EQ(back->triangles, piece->triangles);
        EXPECT_EQ(back->objID, piece->objID);
        EXPECT_EQ(back->_min, piece->_min);
        EXPECT_EQ(back->_max, piece->_max);
        if (variant == 3) {
            ASSERT_TRUE(back->material);
            EXPECT_EQ(back->material->color, piece->material->color);
            EXPECT_EQ(back->material->opacity, 0.75f);
            ASSERT_TRUE(back->material->diffuseTexture);
            EXPECT_EQ(back->material->diffuseTexture->id, piece->material->diffuseTexture->id);
            EXPECT_EQ(back->material->diffuseTexture->pixels, piece->material->diffuseTexture->pixels);
        }
        // Saving what was loaded writes the same record.
        ASSERT_TRUE(back->save(cache()));
        nlohmann::json json2;
        std::string bytes2;
        ASSERT_TRUE(store().read(piece->id, "mesh", json2, bytes2));
        EXPECT_EQ(json2, json1);
        EXPECT_EQ(bytes2, bytes1);
    }
}

// After the translation, vertices at x = 10 are red and those at x = 11 are blue. The colours must
// survive fromMesh, the record (count "c" = 4), load and toMesh.
TEST_F(SpatialMeshRecord, VertexColoursGoThroughThePieceItsRecordAndItsParts) {
    const std::shared_ptr<Mesh> mesh = quad(false, false);
    mesh->colors = {{1, 0, 0}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}};
    auto piece = std::make_shared<SpatialMesh>();
    piece->fromMesh(cache(), mesh, Matrixd::translate(10, 20, 30), nullptr);
    EXPECT_EQ(piece->colors, mesh->colors);
    ASSERT_TRUE(saveSpatialMesh(cache(), piece));
    nlohmann::json json;
    std::string bytes;
    ASSERT_TRUE(store().read(piece->id, "mesh", json, bytes));
    EXPECT_EQ(json["g"]["c"], 4u);

    auto back = std::make_shared<SpatialMesh>();
    back->id = piece->id;
    ASSERT_TRUE(back->load(cache()));
    EXPECT_EQ(back->colors, mesh->colors);
    EXPECT_EQ(back->toMesh(cache(), Matrixd())->colors, mesh->colors);
    // Cut halfway across: the new vertices on x = 10.5 are half red, half blue.
    const auto parts = back->cutByPlane(osg::Vec3d(10.5, 0, 0), osg::Vec3d(1, 0, 0));
    for (const auto& part : {parts.first, parts.second}) {
        ASSERT_TRUE(part);
        ASSERT_EQ(part->colors.size(), part->vertices.size());
        for (size_t i = 0; i < part->vertices.size(); ++i)
            if (part->vertices[i].x() == 10.5) EXPECT_EQ(part->colors[i], osg::Vec3f(0.5f, 0, 0.5f));
    }
}

// Each damaged record is written under the id "bad", and cache().memory is cleared before every
// load. loadSpatialMesh must return null for each damaged record, and for an id that was never
// stored.
TEST_F(SpatialMeshRecord, DamagedRecordsFailWithoutCrashing) {
    const auto piece = samplePiece(cache(), true, true, true);
    ASSERT_TRUE(saveSpatialMesh(cache(), piece));
    nlohmann::json good;
    std::string bytes;
    ASSERT_TRUE(store().read(piece->id, "mesh", good, bytes));

    struct Case {
        const char* what;
        nlohmann::json json;
        std::string bytes;
    };
    // Copies the valid JSON and applies one change, so each case differs from a good record in a
    // single way.
    auto edit = [&](const std::function<void(nlohmann::json&)>& f) {
        nlohmann::json j = good;
        f(j);
        return j;
    };
    // The cases cover a wrong top-level type, a wrong field type, a missing section, a vertex
    // count of 2^40, a normal count that does not match, a blob cut to 50 bytes, a two-element
    // colour and an opacity given as a string.
    const Case cases[] = {
        {"json not an object", nlohmann::json::array(), bytes},
        {"objID a number", edit([](nlohmann::json& j) { j["objID"] = 5; }), bytes},
        {"g missing", edit([](nlohmann::json& j) { j.erase("g"); }), bytes},
        {"vertex count too large", edit([](nlohmann::json& j) { j["g"]["v"] = 1ull << 40; }), bytes},
        {"normal count mismatched", edit([](nlohmann::json& j) { j["g"]["n"] = 3; }), bytes},
        {"blob cut short", good, bytes.substr(0, 50)},
        {"material colour short", edit([](nlohmann::json& j) { j["g"]["m"]["d"] = {1, 1}; }), bytes},
        {"opacity a string", edit([](nlohmann::json& j) { j["g"]["m"]["o"] = "1"; }), bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(store().write("bad", "mesh", c.json, c.bytes));
        cache().memory.clear();
        EXPECT_EQ(loadSpatialMesh(cache(), "bad"), nullptr);
    }
    EXPECT_EQ(loadSpatialMesh(cache(), "missing"), nullptr);
}

}  // namespace
}  // namespace PELK
