/*
 * Checks the readers that turn OSG geometry into plain arrays. readTriangles expands triangle
 * lists, strips, DrawArrays and DrawArrayLengths into index triples, appending to its output,
 * skipping triangles that reach past the vertex count and counting them as dropped. readPositions,
 * readNormals, readTexCoords and readColors convert typed OSG arrays and refuse other types,
 * bindings, too-short arrays and null. The helpers build primitive sets from plain vectors, and
 * table rows pair each set with its expected triangles.
 */
#include "input/osgb/GeometryArrays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace PELK;
using Triangles = std::vector<osg::Vec3ui>;

namespace {

osg::ref_ptr<osg::DrawElementsUInt> elements(GLenum mode, const std::vector<unsigned>& indices) {
    osg::ref_ptr<osg::DrawElementsUInt> set = new osg::DrawElementsUInt(mode);
    for (unsigned i : indices) set->push_back(i);
    return set;
}

// Each value is a run length; runs follow one another starting at first.
osg::ref_ptr<osg::DrawArrayLengths> lengths(GLenum mode, int first, const std::vector<int>& runs) {
    osg::ref_ptr<osg::DrawArrayLengths> set = new osg::DrawArrayLengths(mode, first);
    for (int n : runs) set->push_back(n);
    return set;
}

// One row: set is read against vertexCount, and both the triangles appended and the dropped count
// are compared.
struct TriangleCase {
    std::string name;
    osg::ref_ptr<osg::PrimitiveSet> set;
    size_t vertexCount;
    Triangles expected;
    size_t dropped;
};

}  // namespace

// Traces: seven list indices make two triangles and the leftover is not counted as dropped; odd
// strip triangles swap their last two indices, giving (11, 13, 12); DrawArrays(2, 6) over 5
// vertices yields (2, 3, 4), and (5, 6, 7) is dropped; lengths {3, -5, 4} from 3 give (3, 4, 5),
// skip the negative run without advancing, then (6, 7, 8) with one index left over.
TEST(GeometryArrays, TrianglesFromListsStripsAndRuns) {
    const std::vector<TriangleCase> cases = {
        {"list of 7 ignores the seventh index", elements(GL_TRIANGLES, {0, 1, 2, 2, 1, 3, 4}), 5, {{0, 1, 2}, {2, 1, 3}}, 0},
        {"strip a b c d e keeps one facing", elements(GL_TRIANGLE_STRIP, {10, 11, 12, 13, 14}), 15,
         {{10, 11, 12}, {11, 13, 12}, {12, 13, 14}}, 0},
        {"strip of two indices", elements(GL_TRIANGLE_STRIP, {0, 1}), 2, {}, 0},
        {"repeated indices stay", elements(GL_TRIANGLES, {1, 1, 2}), 3, {{1, 1, 2}}, 0},
        {"index past the vertices drops its triangle", elements(GL_TRIANGLES, {0, 1, 2, 0, 2, 9}), 3, {{0, 1, 2}}, 1},
        {"strip triangle with a bad index", elements(GL_TRIANGLE_STRIP, {0, 1, 7, 2}), 3, {}, 2},
        {"arrays past the end", new osg::DrawArrays(GL_TRIANGLES, 2, 6), 5, {{2, 3, 4}}, 1},
        {"arrays with a negative first", new osg::DrawArrays(GL_TRIANGLE_STRIP, -1, 4), 10, {{0, 2, 1}}, 1},
        {"arrays naming a billion vertices", new osg::DrawArrays(GL_TRIANGLE_STRIP, 0, 1 << 30), 3, {{0, 1, 2}},
         (1u << 30) - 3},
        {"lengths are separate strips", lengths(GL_TRIANGLE_STRIP, 0, {4, 3}), 7, {{0, 1, 2}, {1, 3, 2}, {4, 5, 6}}, 0},
        {"lengths as lists, negative run skipped", lengths(GL_TRIANGLES, 3, {3, -5, 4}), 10, {{3, 4, 5}, {6, 7, 8}}, 0},
        {"lengths running past the vertices", lengths(GL_TRIANGLES, 0, {3, 3}), 4, {{0, 1, 2}}, 1},
    };
    for (const auto& c : cases) {
        Triangles out;
        const TriangleReadResult r = readTriangles(*c.set, c.vertexCount, out);
        EXPECT_EQ(r.status, TriangleReadResult::Ok) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_EQ(r.dropped, c.dropped) << c.name;
    }
}

// A refused set leaves out as it was, shown by the sentinel triangle.
TEST(GeometryArrays, OtherModesAndSetsAreRefused) {
    Triangles out{{7, 7, 7}};
    EXPECT_EQ(readTriangles(*elements(GL_TRIANGLE_FAN, {0, 1, 2}), 3, out).status, TriangleReadResult::NotTriangles);
    EXPECT_EQ(readTriangles(*osg::ref_ptr<osg::DrawArrays>(new osg::DrawArrays(GL_LINES, 0, 2)), 3, out).status, TriangleReadResult::NotTriangles);
    osg::ref_ptr<osg::MultiDrawArrays> multi = new osg::MultiDrawArrays(GL_TRIANGLES);
    multi->add(0, 3);
    EXPECT_EQ(readTriangles(*multi, 3, out).status, TriangleReadResult::UnsupportedSet);
    EXPECT_EQ(out, (Triangles{{7, 7, 7}}));  // appended to, never cleared
}

// 4e6 + 0.125 would lose its fraction as a float, so the first check shows doubles are kept; the
// second call's size of 2 shows that out is replaced, not appended to.
TEST(GeometryArrays, PositionsByRealType) {
    std::vector<osg::Vec3d> out;
    osg::ref_ptr<osg::Vec3dArray> d = new osg::Vec3dArray;
    d->push_back(osg::Vec3d(1.5, -2.25, 4e6 + 0.125));
    ASSERT_TRUE(readPositions(d, out));
    EXPECT_EQ(out, (std::vector<osg::Vec3d>{{1.5, -2.25, 4e6 + 0.125}})) << "doubles keep their precision";

    osg::ref_ptr<osg::Vec3Array> f = new osg::Vec3Array;
    f->push_back(osg::Vec3(1, 2, 3));
    f->push_back(osg::Vec3(4, 5, 6));
    ASSERT_TRUE(readPositions(f, out));
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], osg::Vec3d(4, 5, 6));

    EXPECT_FALSE(readPositions(new osg::Vec4Array(3), out));
    EXPECT_FALSE(readPositions(new osg::Vec2Array(3), out));
    EXPECT_FALSE(readPositions(nullptr, out));
}

// A per-vertex array needs at least vertexCount entries; an overall binding repeats its single
// normal vertexCount times, converting doubles to floats.
TEST(GeometryArrays, NormalsByBindingAndCount) {
    std::vector<osg::Vec3f> out;
    osg::ref_ptr<osg::Vec3Array> perVertex = new osg::Vec3Array(3);
    (*perVertex)[2] = osg::Vec3(0, 0, 1);
    perVertex->setBinding(osg::Array::BIND_PER_VERTEX);
    ASSERT_TRUE(readNormals(perVertex, 3, out));
    EXPECT_EQ(out[2], osg::Vec3f(0, 0, 1));
    EXPECT_FALSE(readNormals(perVertex, 4, out)) << "fewer normals than vertices";

    osg::ref_ptr<osg::Vec3dArray> overall = new osg::Vec3dArray;
    overall->push_back(osg::Vec3d(0, 1, 0));
    overall->setBinding(osg::Array::BIND_OVERALL);
    ASSERT_TRUE(readNormals(overall, 4, out));
    EXPECT_EQ(out, std::vector<osg::Vec3f>(4, osg::Vec3f(0, 1, 0)));

    osg::ref_ptr<osg::Vec3Array> perSet = new osg::Vec3Array(4);
    perSet->setBinding(osg::Array::BIND_PER_PRIMITIVE_SET);
    EXPECT_FALSE(readNormals(perSet, 4, out));
    osg::ref_ptr<osg::Vec4Array> wrongType = new osg::Vec4Array(4);
    wrongType->setBinding(osg::Array::BIND_PER_VERTEX);
    EXPECT_FALSE(readNormals(wrongType, 4, out));
}

// Three-component coordinates drop the third value, doubles are narrowed to float, and null is
// refused even with zero vertices.
TEST(GeometryArrays, TexCoordsTakeTheFirstTwoComponents) {
    std::vector<osg::Vec2f> out;
    osg::ref_ptr<osg::Vec3Array> uv3 = new osg::Vec3Array;
    uv3->push_back(osg::Vec3(0.25f, 0.75f, 9.0f));
    uv3->push_back(osg::Vec3(1.5f, -0.5f, 9.0f));
    ASSERT_TRUE(readTexCoords(uv3, 2, out));
    EXPECT_EQ(out, (std::vector<osg::Vec2f>{{0.25f, 0.75f}, {1.5f, -0.5f}}));

    osg::ref_ptr<osg::Vec2dArray> uv2d = new osg::Vec2dArray;
    uv2d->push_back(osg::Vec2d(0.5, 0.125));
    ASSERT_TRUE(readTexCoords(uv2d, 1, out));
    EXPECT_EQ(out, (std::vector<osg::Vec2f>{{0.5f, 0.125f}}));

    EXPECT_FALSE(readTexCoords(uv3, 3, out)) << "fewer coordinates than vertices";
    EXPECT_FALSE(readTexCoords(new osg::FloatArray(8), 2, out));
    EXPECT_FALSE(readTexCoords(nullptr, 0, out));
}

TEST(GeometryArrays, ColoursByTypeAndBinding) {
    // Fills a typed array, sets its binding and returns it as a plain osg::Array, so that every
    // row has one type.
    auto array = [](auto* typed, osg::Array::Binding binding, auto... values) {
        for (const auto& v : {values...}) typed->push_back(v);
        typed->setBinding(binding);
        return osg::ref_ptr<osg::Array>(typed);
    };
    const osg::Vec4f half(0.2f, 0.4f, 0.6f, 0.8f), opaque(0.2f, 0.4f, 0.6f, 1.0f);
    // Byte colours are divided by 255, so 51, 102, 153 and 204 become 0.2, 0.4, 0.6 and 0.8;
    // three-component colours get alpha 1; an overall colour stays a single entry, unlike overall
    // normals, and a per-vertex array longer than the vertex count is cut to it.
    const struct {
        const char* name;
        osg::ref_ptr<osg::Array> colours;
        std::vector<osg::Vec4f> expected;  // empty: refused
    } cases[] = {
        {"overall bytes", array(new osg::Vec4ubArray, osg::Array::BIND_OVERALL, osg::Vec4ub(51, 102, 153, 204)),
         {half}},
        {"overall three bytes", array(new osg::Vec3ubArray, osg::Array::BIND_OVERALL, osg::Vec3ub(51, 102, 153)),
         {opaque}},
        {"per vertex floats", array(new osg::Vec4Array, osg::Array::BIND_PER_VERTEX, half, opaque, half),
         {half, opaque}},
        {"per vertex three floats",
         array(new osg::Vec3Array, osg::Array::BIND_PER_VERTEX, osg::Vec3(0.2f, 0.4f, 0.6f), osg::Vec3(0, 0, 0)),
         {opaque, osg::Vec4f(0, 0, 0, 1)}},
        {"per vertex, too short", array(new osg::Vec4Array, osg::Array::BIND_PER_VERTEX, half), {}},
        {"per primitive set", array(new osg::Vec4Array, osg::Array::BIND_PER_PRIMITIVE_SET, half, half), {}},
        {"doubles", array(new osg::Vec4dArray, osg::Array::BIND_OVERALL, osg::Vec4d(half)), {}},
        {"none", nullptr, {}},
    };
    for (const auto& c : cases) {
        std::vector<osg::Vec4f> out;
        // Every row reads against 2 vertices, and a refusal must leave out empty.
        EXPECT_EQ(readColors(c.colours.get(), 2, out), !c.expected.empty()) << c.name;
        EXPECT_EQ(out, c.expected) << c.name;
    }
}
