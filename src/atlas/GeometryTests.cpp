/*
 * Float geometry tests that the atlas steps share: relative equality, strict crossing of 2-D
 * segments, point-on-segment and same-side tests in 3-D, and a tangent for a unit normal. Each
 * function stands alone and keeps no state. The vector forms of equal apply the scalar rule to
 * each component.
 */
#include "atlas/GeometryTests.h"

#include <algorithm>
#include <cmath>

#include "atlas/Hooks.h"

namespace atlas {
namespace internal {

bool equal(float a, float b, float epsilon)
{
    // The tolerance grows with magnitude above 1. For a = 1000, b = 1000.05 and epsilon 1e-4 the
    // bound is about 0.1, so the values are equal. Near zero it stays an absolute epsilon.
    return std::fabs(a - b) <= epsilon * std::max(1.0f, std::max(std::fabs(a), std::fabs(b)));
}

bool equal(const Vector2& a, const Vector2& b, float epsilon)
{
    return equal(a.x, b.x, epsilon) && equal(a.y, b.y, epsilon);
}

bool equal(const Vector3& a, const Vector3& b, float epsilon)
{
    return equal(a.x, b.x, epsilon) && equal(a.y, b.y, epsilon) && equal(a.z, b.z, epsilon);
}

bool segmentsIntersect(const Vector2& a1, const Vector2& a2, const Vector2& b1, const Vector2& b2, float epsilon)
{
    const Vector2 da = a2 - a1;
    const Vector2 db = b2 - b1;
    // d is the 2-D cross product of the two directions. When it is near zero the segments are
    // parallel or degenerate and count as not crossing, even when they are collinear and overlap.
    const float d = db.y * da.x - da.y * db.x;
    if (equal(d, 0.0f, epsilon))
        return false;
    const Vector2 o = a1 - b1;
    // ua and ub are the crossing's parameters along a and along b. Both must lie strictly inside
    // (epsilon, 1 - epsilon), so a meeting at or near an end point does not count.
    const float ua = (db.x * o.y - db.y * o.x) / d;
    const float ub = (da.x * o.y - da.y * o.x) / d;
    return epsilon < ua && ua < 1.0f - epsilon && epsilon < ub && ub < 1.0f - epsilon;
}

static bool sameWithin(const Vector3& a, const Vector3& b, float epsilon)
{
    // An absolute per-axis tolerance, unlike equal. It decides whether p coincides with an end
    // point.
    return std::fabs(a.x - b.x) <= epsilon && std::fabs(a.y - b.y) <= epsilon && std::fabs(a.z - b.z) <= epsilon;
}

bool pointOnEdge(const Vector3& p, const Vector3& a, const Vector3& b, float epsilon, float* t)
{
    if (sameWithin(p, a, epsilon) || sameWithin(p, b, epsilon))
        return false;
    const Vector3 ab = b - a;
    const Vector3 ap = p - a;
    const float lengthAb = length(ab);
    // The distance from p to the line ab is |ab x ap| / |ab|. The negated comparison also rejects
    // the NaN that a zero-length ab produces.
    const float distance = length(cross(ab, ap)) / lengthAb;
    if (!(distance <= epsilon))
        return false;
    // param is the projection of p onto ab as a fraction of its length. It is written to *t even
    // when it falls outside the accepted range.
    const float param = dot(ab, ap) / (lengthAb * lengthAb);
    if (t)
        *t = param;
    return param > 0.0001f && param < 0.9999f;
}

bool sameSide(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c)
{
    const Vector3 cb = c - b;
    // Both cross products are normals of planes through bc. A non-negative dot means p and a lie
    // on the same side, and a point on the line itself counts as the same side.
    return dot(cross(cb, p - b), cross(cb, a - b)) >= 0.0f;
}

bool isNormalized(const Vector3& v)
{
    const float l = length(v);
    return std::fabs(l - 1.0f) <= 0.001f * std::max(1.0f, l);
}

Vector3 computeTangent(const Vector3& n)
{
    ATLAS_ASSERT(isNormalized(n));
    const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    Vector3 axis;
    // Picks the axis along which n has its smallest component, with ties going to y or z. For n =
    // (0, 0, 1) this takes the y axis, and the tangent is (0, 1, 0).
    if (ax < ay && ax < az)
        axis = Vector3(1.0f, 0.0f, 0.0f);
    else if (ay < az)
        axis = Vector3(0.0f, 1.0f, 0.0f);
    else
        axis = Vector3(0.0f, 0.0f, 1.0f);
    const Vector3 tangent = normalizeSafe(axis - n * dot(n, axis));
    // A normal that is not a finite unit vector still yields a usable frame.
    if (!isFinite(tangent) || isZero(tangent))
        return Vector3(0.0f, 0.0f, 1.0f);
    return tangent;
}

}  // namespace internal
}  // namespace atlas
