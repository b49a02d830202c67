#pragma once
// Tolerant geometric tests shared by the atlas steps (all in float).
#include "atlas/Vector.h"

namespace atlas {
namespace internal {

// |a - b| <= epsilon x max(1, |a|, |b|).
bool equal(float a, float b, float epsilon);
bool equal(const Vector2& a, const Vector2& b, float epsilon);
bool equal(const Vector3& a, const Vector3& b, float epsilon);

// Strict crossing of two 2-D segments; touching at or near an end point is no crossing.
bool segmentsIntersect(const Vector2& a1, const Vector2& a2, const Vector2& b1, const Vector2& b2, float epsilon);

// p lies on the open segment ab (within epsilon of the line, parameter strictly inside
// (0.0001, 0.9999)) and equals neither end; the parameter goes to *t.
bool pointOnEdge(const Vector3& p, const Vector3& a, const Vector3& b, float epsilon, float* t);

// p and a lie on the same side of the line bc.
bool sameSide(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c);

bool isNormalized(const Vector3& v);

// A unit vector perpendicular to the unit normal n, built from the axis n is least aligned with.
Vector3 computeTangent(const Vector3& n);

}  // namespace internal
}  // namespace atlas
