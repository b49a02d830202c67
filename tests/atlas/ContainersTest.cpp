// Dynamic array, hash map, radix sort, bounding-volume hierarchy and the geometric tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "AtlasTestSupport.h"
#include "atlas/Array.h"
#include "atlas/BVH.h"
#include "atlas/GeometryTests.h"
#include "atlas/HashMap.h"
#include "atlas/RadixSort.h"

using namespace atlas::internal;
using atlas_test::AtlasTest;

namespace {

class ContainersTest : public AtlasTest {};

// The expectations fit a new capacity equal to the needed size plus a quarter of it, by integer
// division: the first push needs 1 and gets 1 + 1/4 = 1, and the ninth push into a capacity of 8
// gets 9 + 9/4 = 11, while reserve gives exactly what it is asked.
TEST_F(ContainersTest, ArrayGrowsByAQuarterAndReservesExactly)
{
    Array<int> a;
    a.push_back(1);
    EXPECT_EQ(a.capacity(), 1u);
    Array<int> b;
    b.reserve(8);
    EXPECT_EQ(b.capacity(), 8u);
    for (int i = 0; i < 8; i++)
        b.push_back(i);
    EXPECT_EQ(b.capacity(), 8u);
    b.push_back(8);
    EXPECT_EQ(b.capacity(), 11u);
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(b[i], i);
    // An element of the array itself survives the reallocation it triggers.
    Array<int> c;
    c.push_back(42);
    c.push_back(c[0]);
    EXPECT_EQ(c[1], 42);
    // Growing by resize reserves exactly the new size, 20, with no quarter added, and the added
    // elements read as zero.
    b.resize(20);
    EXPECT_EQ(b.capacity(), 20u);
    EXPECT_EQ(b[19], 0);
    // A capacity of zero releases the storage: the size drops to zero and the data pointer becomes
    // null.
    b.setCapacity(0);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.data(), nullptr);
}

// get returns the index of the newest insertion of a key, or UINT32_MAX when the key is absent,
// and getNext steps from one match to the next older insertion of the same key.
TEST_F(ContainersTest, HashMapMeetsNewestFirstAndSizesItsSlots)
{
    // Built with a size hint of zero, the map still answers get before any add and holds keys
    // afterwards.
    HashMap<uint32_t> empty(0);
    EXPECT_EQ(empty.get(7), UINT32_MAX);
    empty.add(7);
    empty.add(8);
    EXPECT_EQ(empty.slotCount(), 1u);  // a size hint of 0 still works
    EXPECT_EQ(empty.get(7), 0u);
    EXPECT_EQ(empty.get(8), 1u);
    EXPECT_EQ(empty.get(9), UINT32_MAX);

    HashMap<EdgeKey> edges(10);
    edges.add({1, 2});
    // The slot count is checked after the first add: a hint of 10 yields 13 slots here.
    EXPECT_EQ(edges.slotCount(), 13u);
    edges.add({2, 1});
    edges.add({1, 2});
    const uint32_t first = edges.get({1, 2});
    EXPECT_EQ(first, 2u);  // the later insertion
    // From the newest {1, 2} at index 2, the chain reaches the older {1, 2} at index 0 and ends
    // there with UINT32_MAX.
    EXPECT_EQ(edges.getNext({1, 2}, first), 0u);
    EXPECT_EQ(edges.getNext({1, 2}, 0), UINT32_MAX);
    // {2, 1} is a separate key from {1, 2}, so the edge key keeps its direction.
    EXPECT_EQ(edges.get({2, 1}), 1u);
}

// Indices are stably sorted by key, so equal keys keep their input order; the radix sort's ranks
// must match this exactly.
std::vector<uint32_t> referenceOrder(const std::vector<float>& keys)
{
    std::vector<uint32_t> order(keys.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    return order;
}

TEST_F(ContainersTest, RadixSortOrdersLikeAStableSort)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> small(-5, 5);
    std::uniform_real_distribution<float> wide(-1e6f, 1e6f);
    // 31 keys take the insertion sort, 32 and more the byte passes.
    for (uint32_t count : {0u, 1u, 2u, 31u, 32u, 33u, 1000u}) {
        // Kind 0 draws only eleven distinct half-integer keys, so many ties test stability; kind 1
        // spreads keys over a wide range of both signs.
        for (int kind = 0; kind < 2; kind++) {
            std::vector<float> keys(count);
            for (float& k : keys)
                k = kind == 0 ? static_cast<float>(small(random)) + 0.5f : wide(random);
            RadixSort sorter;
            const uint32_t* ranks = sorter.sort(keys.data(), count);
            const std::vector<uint32_t> expected = referenceOrder(keys);
            ASSERT_EQ(std::vector<uint32_t>(ranks, ranks + count), expected) << count << " keys, kind " << kind;
        }
    }
    const std::vector<float> mixed = {3.0f, -1.0f, 2.0f, -7.5f, 0.5f};
    RadixSort sorter;
    const uint32_t* ranks = sorter.sort(mixed.data(), 5);
    // Worked order: -7.5 at index 3, -1 at 1, 0.5 at 4, 2 at 2 and 3 at 0 give the ranks 3, 1, 4,
    // 2, 0.
    EXPECT_EQ(std::vector<uint32_t>(ranks, ranks + 5), (std::vector<uint32_t>{3, 1, 4, 2, 0}));
    // The sorter can be reused: every sort starts afresh.
    std::vector<float> same(40, 1.0f);
    // Forty equal keys must come back in identity order, showing that no ranks carry over from the
    // previous sort.
    ranks = sorter.sort(same.data(), 40);
    for (uint32_t i = 0; i < 40; i++)
        EXPECT_EQ(ranks[i], i);
}

// The reference keeps every overlapping box in ascending index order, which is why the BVH results
// are sorted before comparison.
std::vector<uint32_t> bruteForce(const std::vector<AABB>& boxes, const AABB& query)
{
    std::vector<uint32_t> result;
    for (uint32_t i = 0; i < boxes.size(); i++) {
        if (boxes[i].overlaps(query))
            result.push_back(i);
    }
    return result;
}

TEST_F(ContainersTest, BvhQueriesMatchBruteForce)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
    std::uniform_real_distribution<float> extent(0.0f, 8.0f);
    for (uint32_t count : {0u, 1u, 4u, 5u, 17u, 2000u}) {
        std::vector<AABB> boxes;
        for (uint32_t i = 0; i < count; i++) {
            const Vector3 min(coordinate(random), coordinate(random), coordinate(random));
            // Every third box is a point, as the colocal search uses.
            const Vector3 size = i % 3 == 0 ? Vector3() : Vector3(extent(random), extent(random), extent(random));
            boxes.emplace_back(min, min + size);
        }
        // The hierarchy is built for every count in the list, including zero boxes.
        const BVH bvh(boxes.data(), count);
        for (int q = 0; q < 200; q++) {
            const Vector3 min(coordinate(random), coordinate(random), coordinate(random));
            // Query sides reach up to 24, three times the largest box side, so queries range from
            // empty hits to many.
            const AABB query(min, min + Vector3(extent(random) * 3, extent(random) * 3, extent(random) * 3));
            Array<uint32_t> found;
            bvh.query(query, found);
            std::vector<uint32_t> got(found.begin(), found.end());
            // The BVH reports items in its own order, so only the sorted set is compared.
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, bruteForce(boxes, query)) << count << " boxes, query " << q;
        }
        // A box touching the query at one face counts; each item is reported once.
        if (count > 0) {
            // This box shares only the plane x = boxes[0].max.x with box 0, so its hit requires
            // the overlap test to include touching faces.
            const AABB touching(Vector3(boxes[0].max.x, boxes[0].min.y, boxes[0].min.z),
                                Vector3(boxes[0].max.x + 1, boxes[0].max.y, boxes[0].max.z));
            Array<uint32_t> found;
            bvh.query(touching, found);
            std::vector<uint32_t> got(found.begin(), found.end());
            std::sort(got.begin(), got.end());
            EXPECT_TRUE(std::binary_search(got.begin(), got.end(), 0u));
            // On the sorted list, adjacent_find finds no equal neighbours, so no item is reported
            // twice.
            EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
        }
    }
}

TEST_F(ContainersTest, BvhWithCoincidentBoxesSplitsByCount)
{
    // All centres equal: every split falls back to the middle of the range.
    std::vector<AABB> boxes(100, AABB(Vector3(1, 2, 3), 0.5f));
    const BVH bvh(boxes.data(), 100);
    // More than one node shows that the build still divides boxes whose centres coincide.
    EXPECT_GT(bvh.nodeCount(), 1u);
    Array<uint32_t> found;
    // A point query at the common centre must reach all 100 boxes across every node.
    bvh.query(AABB(Vector3(1, 2, 3), 0.0f), found);
    EXPECT_EQ(found.size(), 100u);
}

TEST_F(ContainersTest, GeometricTests)
{
    // The difference 0.5 is within 0.001 times 1000, and near zero the 0.0005 difference passes
    // while 0.01 fails.
    EXPECT_TRUE(equal(1000.0f, 1000.5f, 0.001f));   // relative to the larger magnitude
    EXPECT_FALSE(equal(0.0f, 0.01f, 0.001f));
    EXPECT_TRUE(equal(0.0f, 0.0005f, 0.001f));

    struct SegmentCase {
        Vector2 a1, a2, b1, b2;
        bool expected;
    };
    // Only a proper crossing counts: contact at an end point, a touching end, parallel segments
    // and a miss all return false.
    const SegmentCase segments[] = {
        {{0, 0}, {2, 2}, {0, 2}, {2, 0}, true},        // crossing in the middle
        {{0, 0}, {2, 0}, {2, 0}, {3, 1}, false},       // shared end point
        {{0, 0}, {2, 0}, {1, 0}, {1, 5}, false},       // touching at b's end
        {{0, 0}, {2, 0}, {0, 1}, {2, 1}, false},       // parallel
        {{0, 0}, {2, 0}, {3, -1}, {3, 1}, false},      // beyond a's end
    };
    for (const SegmentCase& c : segments)
        EXPECT_EQ(segmentsIntersect(c.a1, c.a2, c.b1, c.b2, 1e-5f), c.expected);

    float t = -1.0f;
    // t is the fraction along the edge: 1 out of a length of 4 gives 0.25.
    EXPECT_TRUE(pointOnEdge(Vector3(1, 0, 0), Vector3(0, 0, 0), Vector3(4, 0, 0), 1e-5f, &t));
    EXPECT_FLOAT_EQ(t, 0.25f);
    // An end point of the edge does not count as on it, and neither does a point only 0.0002 from
    // the start.
    EXPECT_FALSE(pointOnEdge(Vector3(0, 0, 0), Vector3(0, 0, 0), Vector3(4, 0, 0), 1e-5f, &t));
    EXPECT_FALSE(pointOnEdge(Vector3(1, 0.1f, 0), Vector3(0, 0, 0), Vector3(4, 0, 0), 1e-5f, &t));
    EXPECT_FALSE(pointOnEdge(Vector3(5, 0, 0), Vector3(0, 0, 0), Vector3(4, 0, 0), 1e-5f, &t));
    EXPECT_FALSE(pointOnEdge(Vector3(0.0002f, 0, 0), Vector3(0, 0, 0), Vector3(4, 0, 0), 1e-5f, &t));

    // The expectations fit a check of whether the first point lies on the same side as the second
    // of the line through the last two: (0.2, 0.2) shares the origin's side of x + y = 1, while
    // (1, 1) does not.
    EXPECT_TRUE(sameSide(Vector3(0.2f, 0.2f, 0), Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)));
    EXPECT_FALSE(sameSide(Vector3(1, 1, 0), Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0)));

    // The tangent must be unit length and perpendicular for axis normals and for an oblique one.
    for (const Vector3& n : {Vector3(0, 0, 1), Vector3(1, 0, 0), Vector3(0, -1, 0), Vector3(0.6f, 0.8f, 0)}) {
        const Vector3 tangent = computeTangent(n);
        EXPECT_NEAR(length(tangent), 1.0f, 1e-6f);
        EXPECT_NEAR(dot(tangent, n), 0.0f, 1e-6f);
    }
}

TEST_F(ContainersTest, TangentOfAZeroNormalAssertsAndFallsBack)
{
    // A zero normal and a NaN normal each print the isNormalized assertion, two lines in all, yet
    // still yield a finite tangent, and for the zero normal its z is 1.
    const Vector3 tangent = computeTangent(Vector3());
    EXPECT_EQ(tangent.z, 1.0f);
    const Vector3 nan = computeTangent(Vector3(NAN, 0, 0));
    EXPECT_TRUE(isFinite(nan));
    EXPECT_EQ(atlas_test::assertionLineCount(), 2u);
    EXPECT_TRUE(printedContains("ASSERT: isNormalized(n) atlas/GeometryTests.cpp"));
    atlas_test::clearPrinted();
}

}  // namespace
