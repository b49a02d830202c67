/*
 * Flattens a chart mesh into 2D texcoords and measures the result. The orthogonal projection uses
 * the principal axes of the vertex covariance; the conformal map solves a least-squares system in
 * which two pinned boundary vertices keep their current texcoords and the other current texcoords
 * are the solver's starting guess, so texcoords must already be set with the two pins apart.
 * measureFlattening then tests one boundary loop for self-crossing and sums flipped and zero-area
 * faces, areas and stretch into a ChartParameterization.
 */
#include "atlas/ChartFlattening.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "atlas/EigenSolver.h"
#include "atlas/GeometryTests.h"
#include "atlas/Hooks.h"
#include "atlas/SparseMatrix.h"

namespace atlas {
namespace internal {

namespace {

// Used to get the third triangle angle as pi minus the other two.
constexpr float kPi = 3.1415927f;
constexpr float kEpsilon = 0.0001f;
constexpr double kSolverTolerance = 1e-6;

// A failed projection leaves zeros rather than whatever texcoords were there before.
void clearTexcoords(AtlasMesh& mesh)
{
    for (uint32_t v = 0; v < mesh.vertexCount(); v++)
        mesh.texcoord(v) = Vector2();
}

float angleBetween(const Vector3& a, const Vector3& b)
{
    const float c = dot(normalizeSafe(a), normalizeSafe(b));
    // Rounding can put the dot product of two unit vectors just past 1 or -1, where acos would
    // give NaN.
    return std::acos(std::min(1.0f, std::max(-1.0f, c)));
}

}  // namespace

bool computeOrthogonalProjection(AtlasMesh& mesh)
{
    const uint32_t vertexCount = mesh.vertexCount();
    if (vertexCount == 0)
        return false;
    double centroid[3] = {0.0, 0.0, 0.0};
    // Sums are kept in double so that large vertex counts lose little precision.
    for (uint32_t v = 0; v < vertexCount; v++) {
        const Vector3& p = mesh.position(v);
        centroid[0] += p.x;
        centroid[1] += p.y;
        centroid[2] += p.z;
    }
    for (double& c : centroid)
        c /= vertexCount;
    double covariance[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};  // xx, xy, xz, yy, yz, zz
    for (uint32_t v = 0; v < vertexCount; v++) {
        const Vector3& p = mesh.position(v);
        const double x = p.x - centroid[0], y = p.y - centroid[1], z = p.z - centroid[2];
        covariance[0] += x * x;
        covariance[1] += x * y;
        covariance[2] += x * z;
        covariance[3] += y * y;
        covariance[4] += y * z;
        covariance[5] += z * z;
    }
    double values[3], vectors[9];
    // A zero diagonal means every vertex sits on the centroid, leaving no axis to project onto.
    if ((covariance[0] == 0.0 && covariance[3] == 0.0 && covariance[5] == 0.0) ||
        !eigenSolveSymmetric3(covariance, values, vectors)) {
        clearTexcoords(mesh);
        return false;
    }
    // The first two eigenvector columns returned by the solver become the u and v axes.
    const Vector3 a = normalizeSafe(Vector3(static_cast<float>(vectors[0]), static_cast<float>(vectors[1]),
                                            static_cast<float>(vectors[2])));
    const Vector3 b = normalizeSafe(Vector3(static_cast<float>(vectors[3]), static_cast<float>(vectors[4]),
                                            static_cast<float>(vectors[5])));
    for (uint32_t v = 0; v < vertexCount; v++)
        mesh.texcoord(v) = Vector2(dot(mesh.position(v), a), dot(mesh.position(v), b));
    return true;
}

bool computeLeastSquaresConformalMap(AtlasMesh& mesh, uint32_t pinned[2])
{
    const uint32_t vertexCount = mesh.vertexCount();
    const uint32_t faceCount = mesh.faceCount();
    // Unsigned on purpose: fewer than two vertices wraps and fails as well.
    if (2u * faceCount < 2u * vertexCount - 4u)
        return false;
    // Pins: the two boundary vertices farthest apart along one axis (vertex 0 is not
    // considered).
    uint32_t minVertex[3], maxVertex[3];
    bool found = false;
    for (uint32_t v = 1; v < vertexCount; v++) {
        if (!mesh.isBoundaryVertex(v))
            continue;
        if (!found) {
            for (int axis = 0; axis < 3; axis++)
                minVertex[axis] = maxVertex[axis] = v;
            found = true;
        }
        const Vector3& p = mesh.position(v);
        for (int axis = 0; axis < 3; axis++) {
            if (p[axis] < mesh.position(minVertex[axis])[axis])
                minVertex[axis] = v;
            else if (p[axis] > mesh.position(maxVertex[axis])[axis])
                maxVertex[axis] = v;
        }
    }
    if (!found)
        return false;
    float distances[3];
    for (int axis = 0; axis < 3; axis++)
        distances[axis] = length(mesh.position(maxVertex[axis]) - mesh.position(minVertex[axis]));
    // Ties go to the later axis, so equal spans pick z.
    int axis = 2;
    if (distances[0] > distances[1] && distances[0] > distances[2])
        axis = 0;
    else if (distances[1] > distances[2])
        axis = 1;
    const uint32_t pin0 = minVertex[axis], pin1 = maxVertex[axis];
    const Vector2 pinUv0 = mesh.texcoord(pin0), pinUv1 = mesh.texcoord(pin1);
    // The pins fix where and how large the map is, so they must start at different texcoords.
    if (pinUv0.x == pinUv1.x && pinUv0.y == pinUv1.y)
        return false;
    if (pinned) {
        pinned[0] = pin0;
        pinned[1] = pin1;
    }
    // Two rows per face; u of vertex i in column 2i, v in column 2i + 1.
    const uint32_t columns = 2 * vertexCount;
    SparseMatrix A(columns, 2 * faceCount);
    for (uint32_t f = 0; f < faceCount; f++) {
        uint32_t i0 = mesh.vertexAt(f * 3 + 0), i1 = mesh.vertexAt(f * 3 + 1), i2 = mesh.vertexAt(f * 3 + 2);
        const Vector3 &p0 = mesh.position(i0), &p1 = mesh.position(i1), &p2 = mesh.position(i2);
        const float a0 = angleBetween(p1 - p0, p2 - p0);
        const float a1 = angleBetween(p2 - p1, p0 - p1);
        const float a2 = kPi - a0 - a1;
        float s0 = std::sin(a0), s1 = std::sin(a1), s2 = std::sin(a2);
        float angle = a0;
        // The largest sine goes last so that the ratio stays at most 1.
        if (s1 > s0 && s1 > s2) {
            std::swap(s1, s2);
            std::swap(s0, s1);
            std::swap(i1, i2);
            std::swap(i0, i1);
            angle = a2;
        } else if (s0 > s1 && s0 > s2) {
            std::swap(s0, s2);
            std::swap(s0, s1);
            std::swap(i0, i2);
            std::swap(i0, i1);
            angle = a1;
        }
        // By the law of sines, ratio is the length of edge i0-i2 over that of edge i0-i1, and
        // angle is the angle at i0.
        const float ratio = s2 == 0.0f ? 1.0f : s1 / s2;
        const float cosine = ratio * std::cos(angle);
        const float sine = ratio * s0;
        // The two rows state that the uv edge from i0 to i2 equals the uv edge from i0 to i1
        // rotated by angle and scaled by ratio: u2 - u0 = c(u1 - u0) - s(v1 - v0) and v2 - v0 =
        // s(u1 - u0) + c(v1 - v0).
        const uint32_t row = 2 * f;
        A.setCoefficient(2 * i0, row, cosine - 1.0f);
        A.setCoefficient(2 * i0 + 1, row, -sine);
        A.setCoefficient(2 * i1, row, -cosine);
        A.setCoefficient(2 * i1 + 1, row, sine);
        A.setCoefficient(2 * i2, row, 1.0f);
        A.setCoefficient(2 * i0, row + 1, sine);
        A.setCoefficient(2 * i0 + 1, row + 1, cosine - 1.0f);
        A.setCoefficient(2 * i1, row + 1, -sine);
        A.setCoefficient(2 * i1 + 1, row + 1, -cosine);
        A.setCoefficient(2 * i2 + 1, row + 1, 1.0f);
    }
    // The pinned variables move to the right-hand side; the others are renumbered down.
    Array<double> values;
    values.resize(columns);
    for (uint32_t v = 0; v < vertexCount; v++) {
        values[2 * v] = mesh.texcoord(v).x;
        values[2 * v + 1] = mesh.texcoord(v).y;
    }
    Array<bool> isPinned;
    isPinned.resize(columns);
    isPinned[2 * pin0] = isPinned[2 * pin0 + 1] = isPinned[2 * pin1] = isPinned[2 * pin1 + 1] = true;
    Array<uint32_t> freeColumn;
    freeColumn.resize(columns);
    uint32_t freeCount = 0;
    // Example with three vertices pinned at 0 and 2: columns 0, 1, 4, 5 are pinned, and columns 2
    // and 3 become free columns 0 and 1.
    for (uint32_t c = 0; c < columns; c++)
        freeColumn[c] = isPinned[c] ? UINT32_MAX : freeCount++;
    SparseMatrix Afree(freeCount, A.height());
    Array<double> rhs;
    rhs.resize(A.height());
    for (uint32_t row = 0; row < A.height(); row++) {
        double b = 0.0;
        for (const SparseMatrix::Coefficient& c : A.row(row)) {
            // A pinned term is known, so it is subtracted from the row's right-hand side.
            if (isPinned[c.x])
                b -= static_cast<double>(c.v) * values[c.x];
            else
                Afree.setCoefficient(freeColumn[c.x], row, c.v);
        }
        rhs[row] = b;
    }
    // The over-determined system is solved through its normal equations, AtA x = At b.
    SparseMatrix At(Afree.height(), Afree.width());
    transpose(Afree, At);
    SparseMatrix AtA(freeCount, freeCount);
    multiply(At, Afree, AtA);
    Array<double> Atb, x;
    Atb.resize(freeCount);
    At.multiply(rhs.data(), Atb.data());
    x.resize(freeCount);
    for (uint32_t c = 0; c < columns; c++) {
        if (!isPinned[c])
            x[freeColumn[c]] = values[c];
    }
    // Whether it converged or not, the solution is the best there is.
    solveConjugateGradient(AtA, Atb.data(), x.data(), kSolverTolerance);
    for (uint32_t c = 0; c < columns; c++) {
        if (!isPinned[c])
            values[c] = x[freeColumn[c]];
    }
    for (uint32_t v = 0; v < vertexCount; v++)
        mesh.texcoord(v) = Vector2(static_cast<float>(values[2 * v]), static_cast<float>(values[2 * v + 1]));
    return true;
}

// Every result field is reset first, so a call never keeps values from an earlier one.
void measureFlattening(const AtlasMesh& mesh, uint32_t measuredFaceCount, ChartParameterization& result)
{
    result.measuredFaceCount = measuredFaceCount;
    result.boundaryIntersection = false;
    result.flippedFaceCount = 0;
    result.zeroAreaFaceCount = 0;
    result.parametricArea = 0.0f;
    result.geometricArea = 0.0f;
    result.stretch = 0.0f;
    result.maxStretch = 0.0f;
    const float epsilon = mesh.epsilon();
    // The loop of the first boundary edge, tested pair by pair.
    uint32_t first = UINT32_MAX;
    for (uint32_t e = 0; e < mesh.edgeCount(); e++) {
        if (mesh.isBoundaryEdge(e)) {
            first = e;
            break;
        }
    }
    if (first != UINT32_MAX) {
        Array<uint32_t> loop;
        uint32_t e = first;
        do {
            loop.push_back(e);
            e = mesh.nextBoundaryEdge(e);
        } while (e != first && e != UINT32_MAX && loop.size() <= mesh.edgeCount());
        for (uint32_t i = 0; i < loop.size() && !result.boundaryIntersection; i++) {
            const uint32_t e1 = loop[i];
            const Vector2& a1 = mesh.texcoord(mesh.edgeVertex0(e1));
            const Vector2& a2 = mesh.texcoord(mesh.edgeVertex1(e1));
            for (uint32_t j = i + 1; j < loop.size(); j++) {
                const uint32_t e2 = loop[j];
                // Adjacent edges share an endpoint and would always touch, so they are skipped.
                if (e1 == e2 || mesh.nextBoundaryEdge(e1) == e2 || mesh.nextBoundaryEdge(e2) == e1)
                    continue;
                const Vector2& b1 = mesh.texcoord(mesh.edgeVertex0(e2));
                const Vector2& b2 = mesh.texcoord(mesh.edgeVertex1(e2));
                if (segmentsIntersect(a1, a2, b1, b2, epsilon)) {
                    result.boundaryIntersection = true;
                    break;
                }
            }
        }
    }
    // Faces at index measuredFaceCount and above are not measured.
    const uint32_t faceCount = std::min(measuredFaceCount, mesh.faceCount());
    float stretchSum = 0.0f, maxStretch = 0.0f;
    for (uint32_t f = 0; f < faceCount; f++) {
        const Vector3& p0 = mesh.position(mesh.vertexAt(f * 3 + 0));
        const Vector3& p1 = mesh.position(mesh.vertexAt(f * 3 + 1));
        const Vector3& p2 = mesh.position(mesh.vertexAt(f * 3 + 2));
        const Vector2& t0 = mesh.texcoord(mesh.vertexAt(f * 3 + 0));
        const Vector2& t1 = mesh.texcoord(mesh.vertexAt(f * 3 + 1));
        const Vector2& t2 = mesh.texcoord(mesh.vertexAt(f * 3 + 2));
        // The signed area gives the orientation in uv; a negative value marks a face mirrored
        // relative to the positive ones.
        float parametricArea = ((t2.x - t0.x) * (t1.y - t0.y) - (t2.y - t0.y) * (t1.x - t0.x)) * 0.5f;
        if (std::fabs(parametricArea) <= FLT_EPSILON) {
            result.zeroAreaFaceCount++;
            continue;
        }
        if (parametricArea < 0.0f) {
            result.flippedFaceCount++;
            parametricArea = -parametricArea;
        }
        const float geometricArea = length(cross(p1 - p0, p2 - p0)) * 0.5f;
        // Ss and St are the derivatives of the surface position with respect to u and v across the
        // face.
        const Vector3 Ss = (p0 * (t2.y - t1.y) + p1 * (t0.y - t2.y) + p2 * (t1.y - t0.y)) / (2.0f * parametricArea);
        const Vector3 St = (p0 * (t1.x - t2.x) + p1 * (t2.x - t0.x) + p2 * (t0.x - t1.x)) / (2.0f * parametricArea);
        const float a = dot(Ss, Ss), b = dot(Ss, St), c = dot(St, St);
        // The singular values of the map are the square roots of the eigenvalues (a + c plus or
        // minus P) / 2 of the metric [[a, b], [b, c]].
        const float P = std::sqrt(4.0f * b * b + (c - a) * (c - a));
        const float sigma1 = std::sqrt(std::max(0.0f, a + c - P) * 0.5f);
        const float sigma2 = std::sqrt(std::max(0.0f, a + c + P) * 0.5f);
        ATLAS_ASSERT(sigma2 > sigma1 || equal(sigma1, sigma2, kEpsilon));
        // (a + c) / 2 is the mean of the squared singular values, weighted here by the face's
        // surface area.
        stretchSum += (a + c) * 0.5f * geometricArea;
        maxStretch = std::max(maxStretch, sigma2);
        result.geometricArea += geometricArea;
        result.parametricArea += parametricArea;
    }
    // When every measured face is flipped or degenerate, the whole map is merely mirrored, so
    // nothing counts as flipped. Example: 10 faces, 7 flipped and 3 zero-area gives 0.
    if (result.zeroAreaFaceCount + result.flippedFaceCount == faceCount)
        result.flippedFaceCount = 0;
    // A mirrored flattening counts its minority as flipped.
    if (result.flippedFaceCount > faceCount / 2)
        result.flippedFaceCount = faceCount - result.flippedFaceCount;
    // With no measured area the stretch fields stay 0, which also avoids dividing by zero.
    if (result.geometricArea <= 0.0f)
        return;
    // Example: uv = k times position gives a = c = 1/k², so the raw stretch is 1/k, and
    // normalization is k, making the stretch 1 for any uniform scale.
    const float normalization = std::sqrt(result.parametricArea / result.geometricArea);
    result.stretch = std::sqrt(stretchSum / result.geometricArea) * normalization;
    result.maxStretch = maxStretch * normalization;
}

}  // namespace internal
}  // namespace atlas
