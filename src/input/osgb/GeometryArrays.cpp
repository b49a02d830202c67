/*
 * Converts OpenSceneGraph arrays into plain vectors: double positions, float normals, (u, v) pairs
 * and RGBA colours. Each reader picks the concrete array type with dynamic_cast and checks the
 * binding and length before copying. Triangle primitive sets become index triples. DrawArrays and
 * DrawArrayLengths go through emitConsecutive, which works out which positions of a run give valid
 * vertex indices. Indexed sets go to emitRun directly. emitRun checks every index against the
 * vertex count and counts each triangle it leaves out.
 */
#include "input/osgb/GeometryArrays.h"

#include <algorithm>
#include <cstdint>

namespace PELK {

namespace {

// Gives null both for a null array and for an array of another element type, so the callers'
// chains of tests simply fall through.
template <typename ArrayT>
const ArrayT* as(const osg::Array* array) {
    return dynamic_cast<const ArrayT*>(array);
}

template <typename VecT>
osg::Vec3f toVec3f(const VecT& v) {
    return osg::Vec3f(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}

// The overload is chosen by the output element type. count must not exceed the array's size; every
// caller checks this first.
template <typename ArrayT>
void copyVec3(const ArrayT& array, size_t count, std::vector<osg::Vec3f>& out) {
    out.resize(count);
    for (size_t i = 0; i < count; ++i) out[i] = toVec3f(array[i]);
}

template <typename ArrayT>
void copyVec3(const ArrayT& array, size_t count, std::vector<osg::Vec3d>& out) {
    out.resize(count);
    for (size_t i = 0; i < count; ++i) out[i] = osg::Vec3d(array[i]);
}

// Only components 0 and 1 are read, so this works for Vec2, Vec3 and Vec4 arrays alike.
template <typename ArrayT>
void copyUv(const ArrayT& array, size_t count, std::vector<osg::Vec2f>& out) {
    out.resize(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = osg::Vec2f(static_cast<float>(array[i][0]), static_cast<float>(array[i][1]));
}

osg::Vec4f toColor(const osg::Vec3f& c) { return osg::Vec4f(c, 1.0f); }
osg::Vec4f toColor(const osg::Vec4f& c) { return c; }
// Byte channels are scaled to 0..1. For example, 255 becomes 1.0 and 128 becomes about 0.502.
osg::Vec4f toColor(const osg::Vec3ub& c) { return osg::Vec4f(c.r() / 255.0f, c.g() / 255.0f, c.b() / 255.0f, 1.0f); }
osg::Vec4f toColor(const osg::Vec4ub& c) {
    return osg::Vec4f(c.r() / 255.0f, c.g() / 255.0f, c.b() / 255.0f, c.a() / 255.0f);
}

// Triangles of one run of n indices, position i of which holds index(i). Only positions in
// [lo, hi) may hold an index in range; every index is checked against vertexCount as well.
template <typename IndexFn>
void emitRun(uint64_t n, uint64_t lo, uint64_t hi, IndexFn index, size_t vertexCount, bool strip,
             std::vector<osg::Vec3ui>& out, size_t& dropped) {
    // The window of positions holding valid indices can never reach past the run's end.
    hi = std::min(hi, n);
    // This is the number of triangles the whole run would give, counted before any checks. A strip
    // of n = 5 gives 3, and a list of n = 7 gives 2.
    const uint64_t total = strip ? (n >= 3 ? n - 2 : 0) : n / 3;
    uint64_t made = 0;
    auto emit = [&](uint64_t a, uint64_t b, uint64_t c) {
        const uint64_t ia = index(a), ib = index(b), ic = index(c);
        if (ia >= vertexCount || ib >= vertexCount || ic >= vertexCount) return;
        out.emplace_back(static_cast<unsigned>(ia), static_cast<unsigned>(ib), static_cast<unsigned>(ic));
        ++made;
    };
    if (strip) {
        // k + 2 < hi keeps all three corners inside the window. An odd k swaps the last two
        // corners: k = 1 gives (1, 3, 2).
        for (uint64_t k = lo; k + 2 < hi; ++k) {
            if (k % 2 == 0)
                emit(k, k + 1, k + 2);
            else
                emit(k, k + 2, k + 1);
        }
    } else {
        // List triangles are aligned to multiples of three from the run's start, so the loop
        // begins at the first aligned position not below lo. For example, lo = 4 gives k = 6, and
        // the triangle at 3..5 is skipped.
        for (uint64_t k = (lo + 2) / 3 * 3; k + 3 <= hi; k += 3) emit(k, k + 1, k + 2);
    }
    // The dropped count covers triangles with a bad index and also those that fall outside [lo,
    // hi), since neither is counted in made.
    dropped += static_cast<size_t>(total - made);
}

// A run of consecutive indices first, first + 1, ..., first + count - 1.
void emitConsecutive(int64_t first, int64_t count, size_t vertexCount, bool strip, std::vector<osg::Vec3ui>& out,
                     size_t& dropped) {
    // A run that is empty or has a negative count yields nothing, and nothing is added to dropped.
    if (count <= 0) return;
    const int64_t vc = static_cast<int64_t>(vertexCount);
    // Positions i with first + i >= 0 start at -first, and those with first + i < vertexCount end
    // before vc - first. For example, first = -2, count = 10 and vc = 5 give lo = 2 and hi = 7,
    // which are indices 0..4.
    const int64_t lo = std::clamp<int64_t>(-first, 0, count);
    const int64_t hi = std::clamp<int64_t>(vc - first, 0, count);
    auto index = [first](uint64_t i) { return static_cast<uint64_t>(first + static_cast<int64_t>(i)); };
    emitRun(static_cast<uint64_t>(count), static_cast<uint64_t>(lo), static_cast<uint64_t>(hi), index, vertexCount,
            strip, out, dropped);
}

}  // namespace

// Float positions are widened to double, and doubles are copied as they are.
bool readPositions(const osg::Array* array, std::vector<osg::Vec3d>& out) {
    if (const auto* f = as<osg::Vec3Array>(array)) {
        copyVec3(*f, f->size(), out);
        return true;
    }
    if (const auto* d = as<osg::Vec3dArray>(array)) {
        copyVec3(*d, d->size(), out);
        return true;
    }
    return false;
}

bool readNormals(const osg::Array* array, size_t vertexCount, std::vector<osg::Vec3f>& out) {
    if (!array) return false;
    const osg::Array::Binding binding = array->getBinding();
    auto take = [&](const auto& typed) {
        // A per-vertex array longer than vertexCount is accepted, but only its first vertexCount
        // normals are copied.
        if (binding == osg::Array::BIND_PER_VERTEX && typed.size() >= vertexCount) {
            copyVec3(typed, vertexCount, out);
            return true;
        }
        if (binding == osg::Array::BIND_OVERALL && !typed.empty()) {
            // An overall binding gives every vertex a copy of the first normal.
            out.assign(vertexCount, toVec3f(typed.front()));
            return true;
        }
        return false;
    };
    if (const auto* f = as<osg::Vec3Array>(array)) return take(*f);
    if (const auto* d = as<osg::Vec3dArray>(array)) return take(*d);
    return false;
}

bool readTexCoords(const osg::Array* array, size_t vertexCount, std::vector<osg::Vec2f>& out) {
    // The length check covers all six array types at once. On failure out is left untouched.
    if (!array || array->getNumElements() < vertexCount) return false;
    // The comma operator performs the copy and then returns true.
    if (const auto* a = as<osg::Vec2Array>(array)) return copyUv(*a, vertexCount, out), true;
    if (const auto* a = as<osg::Vec3Array>(array)) return copyUv(*a, vertexCount, out), true;
    if (const auto* a = as<osg::Vec4Array>(array)) return copyUv(*a, vertexCount, out), true;
    if (const auto* a = as<osg::Vec2dArray>(array)) return copyUv(*a, vertexCount, out), true;
    if (const auto* a = as<osg::Vec3dArray>(array)) return copyUv(*a, vertexCount, out), true;
    if (const auto* a = as<osg::Vec4dArray>(array)) return copyUv(*a, vertexCount, out), true;
    return false;
}

bool readColors(const osg::Array* array, size_t vertexCount, std::vector<osg::Vec4f>& out) {
    if (!array) return false;
    const osg::Array::Binding binding = array->getBinding();
    auto take = [&](const auto& typed) {
        size_t count = 0;
        // An overall colour yields a single element, not vertexCount. The caller tells the two
        // cases apart by the array's binding.
        if (binding == osg::Array::BIND_OVERALL && !typed.empty())
            count = 1;
        else if (binding == osg::Array::BIND_PER_VERTEX && typed.size() >= vertexCount)
            count = vertexCount;
        else
            return false;
        out.resize(count);
        for (size_t i = 0; i < count; ++i) out[i] = toColor(typed[i]);
        return true;
    };
    if (const auto* a = as<osg::Vec4Array>(array)) return take(*a);
    if (const auto* a = as<osg::Vec3Array>(array)) return take(*a);
    if (const auto* a = as<osg::Vec4ubArray>(array)) return take(*a);
    if (const auto* a = as<osg::Vec3ubArray>(array)) return take(*a);
    return false;
}

TriangleReadResult readTriangles(const osg::PrimitiveSet& set, size_t vertexCount, std::vector<osg::Vec3ui>& out) {
    TriangleReadResult result;
    const GLenum mode = set.getMode();
    // Any other mode returns NotTriangles without touching out.
    if (mode != GL_TRIANGLES && mode != GL_TRIANGLE_STRIP) {
        result.status = TriangleReadResult::NotTriangles;
        return result;
    }
    const bool strip = mode == GL_TRIANGLE_STRIP;
    switch (set.getType()) {
        case osg::PrimitiveSet::DrawArraysPrimitiveType: {
            // The static_cast relies on getType having identified the set's concrete class.
            const auto& arrays = static_cast<const osg::DrawArrays&>(set);
            emitConsecutive(arrays.getFirst(), arrays.getCount(), vertexCount, strip, out, result.dropped);
            break;
        }
        case osg::PrimitiveSet::DrawArrayLengthsPrimitiveType: {
            // Each length is a run of its own: strips and lists never join across runs.
            const auto& lengths = static_cast<const osg::DrawArrayLengths&>(set);
            // first advances by each positive length, so consecutive runs follow one another. Zero
            // or negative lengths are skipped without advancing.
            int64_t first = lengths.getFirst();
            for (GLsizei length : lengths) {
                if (length <= 0) continue;
                emitConsecutive(first, length, vertexCount, strip, out, result.dropped);
                first += length;
            }
            break;
        }
        case osg::PrimitiveSet::DrawElementsUBytePrimitiveType:
        case osg::PrimitiveSet::DrawElementsUShortPrimitiveType:
        case osg::PrimitiveSet::DrawElementsUIntPrimitiveType: {
            // All three index sizes are read through the set's index accessor, and every value is
            // still checked in emitRun.
            const uint64_t n = set.getNumIndices();
            emitRun(n, 0, n, [&set](uint64_t i) { return static_cast<uint64_t>(set.index(static_cast<unsigned>(i))); },
                    vertexCount, strip, out, result.dropped);
            break;
        }
        // Any other set type adds nothing and reports UnsupportedSet.
        default:
            result.status = TriangleReadResult::UnsupportedSet;
            break;
    }
    return result;
}

}  // namespace PELK
