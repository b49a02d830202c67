/*
 * Checks the mesh record codec. encodeMeshGeometry fills a JSON header of counts and returns a
 * byte blob, and decodeMeshGeometry rebuilds MeshArrays from that pair. A round trip is judged by
 * encoding the decoded arrays again and matching both bytes and header, so any changed bit shows.
 * Optional arrays whose length differs from the vertex count are written as absent. A damaged
 * header or blob must fail with a message and leave the output empty.
 */
#include "spatial/MeshRecord.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace PELK {
namespace {

MeshArrays sample(bool normals, bool uvs) {
    MeshArrays m;
    // These values would be rounded by a float: a double one step above 3, large coordinates, and
    // negative zero, whose sign a bit-for-bit round trip must keep.
    m.vertices = {{1.5, -2.25, 1e7}, {std::nextafter(3.0, 4.0), 0, -20037508.342789244}, {0, 1, 2}, {-0.0, 5, 6}};
    if (normals) m.normals = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {0.6f, 0.8f, 0}};
    // The smallest subnormal float checks that subnormal texture coordinates come back unchanged.
    if (uvs) m.uvs = {{0, 0}, {1, 0}, {0.1f, 0.3f}, {std::numeric_limits<float>::denorm_min(), 2}};
    m.triangles = {{0, 1, 2}, {2, 1, 3}};
    return m;
}

TEST(MeshRecord, RoundTripsBitForBit) {
    for (bool normals : {false, true})
        for (bool uvs : {false, true}) {
            const MeshArrays m = sample(normals, uvs);
            nlohmann::json g;
            const std::string bytes = encodeMeshGeometry(MeshView(m), g);
            EXPECT_EQ(g["n"], normals ? 4u : 0u);
            EXPECT_EQ(g["t"], uvs ? 4u : 0u);
            // Worked layout: 4 vertices × 24 bytes (three doubles), normals 4 × 12 (three floats),
            // uvs 4 × 8, and 2 triangles × 12 (three 4-byte indices); with both optional arrays
            // that is 96 + 48 + 32 + 24 = 200 bytes.
            EXPECT_EQ(bytes.size(), 4 * 24 + (normals ? 48u : 0u) + (uvs ? 32u : 0u) + 24u);

            // Through JSON text, as the store keeps it.
            const nlohmann::json parsed = nlohmann::json::parse(g.dump());
            MeshArrays back;
            std::string error;
            ASSERT_TRUE(decodeMeshGeometry(parsed, bytes, back, error)) << error;
            nlohmann::json g2;
            // Matching re-encoded bytes proves every double, float and index survived exactly,
            // which comparing the values with == would not.
            EXPECT_EQ(encodeMeshGeometry(MeshView(back), g2), bytes);
            EXPECT_EQ(g2, g);
            EXPECT_EQ(back.triangles, m.triangles);
            // -0.0 == 0.0 is true, so only the sign bit shows whether negative zero kept its sign.
            EXPECT_EQ(std::signbit(back.vertices[3].x()), true);
        }
}

TEST(MeshRecord, ColoursRoundTripAndRecordsWithoutThemKeepTheirForm) {
    MeshArrays m = sample(true, true);
    nlohmann::json plain;
    const std::string plainBytes = encodeMeshGeometry(MeshView(m), plain);
    EXPECT_FALSE(plain.contains("c"));

    m.colors = {{1, 0, 0}, {0, 0, 1}, {0.25f, 0.5f, 0.75f}, {0, 1, 0}};
    nlohmann::json g;
    const std::string bytes = encodeMeshGeometry(MeshView(m), g);
    EXPECT_EQ(g["c"], 4u);
    // Colours are three floats per vertex: 4 × 12 = 48 extra bytes.
    EXPECT_EQ(bytes.size(), plainBytes.size() + 4 * 12);
    MeshArrays back;
    std::string error;
    ASSERT_TRUE(decodeMeshGeometry(nlohmann::json::parse(g.dump()), bytes, back, error)) << error;
    EXPECT_EQ(back.colors, m.colors);
    EXPECT_EQ(back.uvs, m.uvs);
    EXPECT_EQ(back.triangles, m.triangles);

    // A record written before colours were kept has no "c": it loads without colours.
    ASSERT_TRUE(decodeMeshGeometry(plain, plainBytes, back, error)) << error;
    EXPECT_TRUE(back.colors.empty());
    EXPECT_EQ(back.triangles, m.triangles);

    // Colours of another count are neither written nor accepted.
    m.colors.pop_back();
    nlohmann::json dropped;
    // 3 colours against 4 vertices are dropped, so the header and bytes equal those of the record
    // without colours.
    EXPECT_EQ(encodeMeshGeometry(MeshView(m), dropped), plainBytes);
    EXPECT_EQ(dropped, plain);
    nlohmann::json wrong = g;
    wrong["c"] = 3;
    EXPECT_FALSE(decodeMeshGeometry(wrong, bytes, back, error));
    wrong["c"] = "4";
    // The colour count must be a JSON integer; the string "4" is refused even though its text is
    // right.
    EXPECT_FALSE(decodeMeshGeometry(wrong, bytes, back, error));
}

TEST(MeshRecord, MismatchedArraysAreWrittenAsAbsent) {
    MeshArrays m = sample(true, true);
    // Normals now number 3 and uvs 5 against 4 vertices, so both are written with count 0.
    m.normals.pop_back();
    m.uvs.push_back({0, 0});
    nlohmann::json g;
    const std::string bytes = encodeMeshGeometry(MeshView(m), g);
    EXPECT_EQ(g["n"], 0u);
    EXPECT_EQ(g["t"], 0u);
    MeshArrays back;
    std::string error;
    EXPECT_TRUE(decodeMeshGeometry(g, bytes, back, error));
}

TEST(MeshRecord, DamagedRecordsAreRejected) {
    const MeshArrays m = sample(true, true);
    nlohmann::json good;
    const std::string bytes = encodeMeshGeometry(MeshView(m), good);

    struct Case {
        const char* what;
        nlohmann::json g;
        std::string bytes;
    };
    auto with = [&](const char* key, nlohmann::json value) {
        nlohmann::json g = good;
        g[key] = value;
        return g;
    };
    // The last four bytes are the third index of the last triangle; 4 equals the vertex count, one
    // past the highest valid index 3.
    std::string badIndex = bytes;
    const int32_t outside = 4;
    std::memcpy(&badIndex[bytes.size() - 4], &outside, 4);
    std::string negativeIndex = bytes;
    const int32_t minusOne = -1;
    // size - 12 is where the second triangle starts, so its first index becomes -1.
    std::memcpy(&negativeIndex[bytes.size() - 12], &minusOne, 4);

    // Each case changes one thing from the good record. The huge counts ask for 2^60 vertices of
    // 24 bytes each, a size beyond 64 bits, which must be refused like any other mismatch.
    const Case cases[] = {
        {"not an object", nlohmann::json::array(), bytes},
        {"count missing", nlohmann::json{{"v", 4}, {"n", 4}, {"t", 4}}, bytes},
        {"negative count", with("i", -2), bytes},
        {"float count", with("v", 4.0), bytes},
        {"string count", with("v", "4"), bytes},
        {"normals of another count", with("n", 3), bytes},
        {"uvs of another count", with("t", 5), bytes},
        {"truncated bytes", good, bytes.substr(0, bytes.size() - 1)},
        {"extra bytes", good, bytes + std::string(8, '\0')},
        {"no bytes", good, std::string()},
        {"huge counts", nlohmann::json{{"v", 1ull << 60}, {"n", 0}, {"t", 0}, {"i", 1ull << 61}}, bytes},
        {"index past the vertices", good, badIndex},
        {"negative index", good, negativeIndex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MeshArrays back;
        std::string error;
        EXPECT_FALSE(decodeMeshGeometry(c.g, c.bytes, back, error));
        EXPECT_FALSE(error.empty());
        // A refused record must leave nothing half-decoded in the output arrays.
        EXPECT_TRUE(back.vertices.empty() && back.triangles.empty());
    }
}

}  // namespace
}  // namespace PELK
