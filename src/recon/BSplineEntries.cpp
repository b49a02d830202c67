/*
 * Builds each three-dimensional entry as a sum of products of one-dimensional integrals.
 * AxisIntegrals asks a dot callback for the derivative pairs one kind of entry needs on each axis.
 * systemEntry or divergenceEntry then combines those integrals with the functor's weights. The
 * four public functions differ only in which integrator answers the look-ups and in which function
 * comes first.
 */
#include "recon/BSplineEntries.h"

namespace PELK {

namespace {

// Derivative-order pairs each kind of entry reads: five per axis, fifteen look-ups an entry.
const int kSystemPairs[5][2] = {{0, 0}, {1, 1}, {2, 2}, {2, 0}, {0, 2}};
// The pairs divergenceEntry reads: values, A against dB, dA against B, A against d2B and dA
// against d2B.
const int kDivergencePairs[5][2] = {{0, 0}, {0, 1}, {1, 0}, {0, 2}, {1, 2}};

// The one-dimensional integrals of two functions on the three axes, I[axis][i][j] with
// derivative i on the first function and j on the second.
struct AxisIntegrals {
    // Pairs missing from the list stay zero, and the combining functions read only the filled
    // ones.
    double I[3][3][3] = {};

    template <class Dot>
    AxisIntegrals(const int a[3], const int b[3], const int (&pairs)[5][2], Dot dot)
    {
        for (int axis = 0; axis < 3; ++axis)
            for (const auto& p : pairs) I[axis][p[0]][p[1]] = dot(a[axis], b[axis], p[0], p[1]);
    }
    double V(int axis) const { return I[axis][0][0]; }
};

// The bi-Laplacian term expands (Axx+Ayy+Azz)(Bxx+Byy+Bzz) into nine products. The three squares
// give I[axis][2][2] times the values on the other axes. The six cross terms pair I[s][2][0] with
// I[t][0][2] times the value on the third axis; Axx Byy, for example, gives I[0][2][0] *
// I[1][0][2] * vz.
double systemEntry(const SystemFunctor& f, const AxisIntegrals& n)
{
    const double vx = n.V(0), vy = n.V(1), vz = n.V(2);
    const auto& I = n.I;
    double e = f.massWeight * vx * vy * vz;
    e += f.laplacianWeight * (I[0][1][1] * vy * vz + vx * I[1][1][1] * vz + vx * vy * I[2][1][1]);
    e += f.biLaplacianWeight * (I[0][2][2] * vy * vz + vx * I[1][2][2] * vz + vx * vy * I[2][2][2] +
                                vx * (I[1][2][0] * I[2][0][2] + I[2][2][0] * I[1][0][2]) +
                                vy * (I[0][2][0] * I[2][0][2] + I[2][2][0] * I[0][0][2]) +
                                vz * (I[0][2][0] * I[1][0][2] + I[1][2][0] * I[0][0][2]));
    return e;
}

// For axis k, u and w are the other two axes in cyclic order, so k = 0 gives 1 and 2. dA/dk times
// the Laplacian of B splits into the k-derivative of A against the second derivative of B along u,
// w or k.
Point3D<double> divergenceEntry(const DivergenceFunctor& f, const AxisIntegrals& n)
{
    Point3D<double> e;
    for (int k = 0; k < 3; ++k) {
        const int u = (k + 1) % 3, w = (k + 2) % 3;
        const auto& I = n.I;
        e[k] = f.laplacianWeight * I[k][0][1] * n.V(u) * n.V(w) +
               f.biLaplacianWeight * (I[k][1][0] * (I[u][0][2] * n.V(w) + n.V(u) * I[w][0][2]) +
                                      I[k][1][2] * n.V(u) * n.V(w));
    }
    return e;
}

}  // namespace

// Both functions have the integrator's depth, so each look-up goes straight to its dot.
double systemEntry(const SystemFunctor& f, const SameDepthIntegrator& integrator, const int a[3],
                   const int b[3])
{
    return systemEntry(f, AxisIntegrals(a, b, kSystemPairs, [&](int p, int q, int i, int j) {
                           return integrator.dot(p, q, i, j);
                       }));
}

double childSystemEntry(const SystemFunctor& f, const ChildIntegrator& integrator,
                        const int parent[3], const int child[3])
{
    return systemEntry(
        f, AxisIntegrals(parent, child, kSystemPairs,
                         [&](int p, int c, int i, int j) { return integrator.dot(p, c, i, j); }));
}

Point3D<double> divergenceEntry(const DivergenceFunctor& f, const SameDepthIntegrator& integrator,
                                const int field[3], const int function[3])
{
    return divergenceEntry(
        f, AxisIntegrals(field, function, kDivergencePairs,
                         [&](int p, int q, int i, int j) { return integrator.dot(p, q, i, j); }));
}

Point3D<double> childDivergenceEntry(const DivergenceFunctor& f, const ChildIntegrator& integrator,
                                     const int parent[3], const int child[3],
                                     ChildDivergenceForm form)
{
    // CoarseField keeps the parent as the field A, which already matches the parent-first key of
    // the table.
    if (form == ChildDivergenceForm::CoarseField)
        return divergenceEntry(
            f, AxisIntegrals(parent, child, kDivergencePairs, [&](int p, int c, int i, int j) {
                return integrator.dot(p, c, i, j);
            }));
    // The table is keyed parent first: swap the functions and their derivative orders.
    return divergenceEntry(
        f, AxisIntegrals(child, parent, kDivergencePairs,
                         [&](int c, int p, int i, int j) { return integrator.dot(p, c, j, i); }));
}

}  // namespace PELK
