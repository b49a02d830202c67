/*
 * Two- and three-component float vectors with free-function arithmetic, products, length,
 * finiteness and exact-zero tests, and a normalization that falls back to the zero vector.
 */
#pragma once
// Small float vector types of the atlas code.
#include <cmath>

namespace atlas {
namespace internal {

struct Vector2 {
    float x = 0.0f;
    float y = 0.0f;
    Vector2() = default;
    Vector2(float x_, float y_) : x(x_), y(y_) {}
};

inline Vector2 operator+(const Vector2& a, const Vector2& b) { return {a.x + b.x, a.y + b.y}; }
inline Vector2 operator-(const Vector2& a, const Vector2& b) { return {a.x - b.x, a.y - b.y}; }
inline Vector2 operator*(const Vector2& a, float s) { return {a.x * s, a.y * s}; }
inline float dot(const Vector2& a, const Vector2& b) { return a.x * b.x + a.y * b.y; }
inline float length(const Vector2& a) { return std::sqrt(dot(a, a)); }
inline bool isFinite(const Vector2& a) { return std::isfinite(a.x) && std::isfinite(a.y); }

struct Vector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    Vector3() = default;
    Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    // Any axis other than 0 or 1 reads z, so axis 2 and, for example, axis 7 both return z.
    float operator[](int axis) const { return axis == 0 ? x : (axis == 1 ? y : z); }
};

inline Vector3 operator+(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3 operator-(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3 operator-(const Vector3& a) { return {-a.x, -a.y, -a.z}; }
inline Vector3 operator*(const Vector3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vector3 operator/(const Vector3& a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline Vector3& operator+=(Vector3& a, const Vector3& b)
{
    a = a + b;
    return a;
}
inline float dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vector3 cross(const Vector3& a, const Vector3& b)
{
    // Right-handed, for example (1,0,0) cross (0,1,0) gives (0,0,1).
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length(const Vector3& a) { return std::sqrt(dot(a, a)); }
inline bool isFinite(const Vector3& a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }
// Exact comparison, so -0.0f components also count as zero, while a tiny non-zero component does
// not.
inline bool isZero(const Vector3& a) { return a.x == 0.0f && a.y == 0.0f && a.z == 0.0f; }

// The zero vector when the length is not above `epsilon`.
inline Vector3 normalizeSafe(const Vector3& a, float epsilon = 0.0f)
{
    const float l = length(a);
    // Written as a negation so that a NaN length also yields the zero vector; with the default
    // epsilon of 0, only a zero or NaN length does.
    if (!(l > epsilon))
        return {};
    return a / l;
}

}  // namespace internal
}  // namespace atlas
