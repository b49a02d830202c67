#pragma once
// Matrix and divergence entries of the three-dimensional basis, combined from the
// one-dimensional integral tables.
#include "recon/ChildIntegrator.h"
#include "recon/Point3D.h"
#include "recon/SameDepthIntegrator.h"

namespace PELK {

struct SystemFunctor {
    double massWeight;
    double laplacianWeight;
    double biLaplacianWeight;
};

struct DivergenceFunctor {
    double laplacianWeight;
    double biLaplacianWeight;
};

// Which of the two functions of a child divergence entry carries the field.
enum class ChildDivergenceForm {
    CoarseField,  // field of the parent-depth function, constraint of the child-depth one
    FineField,    // field of the child-depth function, constraint of the parent-depth one
};

// mass * integral of AB + laplacian * integral of grad A . grad B
//   + bi-Laplacian * integral of (Laplacian A)(Laplacian B).
double systemEntry(const SystemFunctor& f, const SameDepthIntegrator& integrator, const int a[3],
                   const int b[3]);
// The same with A of the parent depth and B of the child depth.
double childSystemEntry(const SystemFunctor& f, const ChildIntegrator& integrator,
                        const int parent[3], const int child[3]);

// Per axis k: laplacian * integral of A dB/dk + bi-Laplacian * integral of dA/dk (Laplacian B),
// A the field function, B the constraint function.
Point3D<double> divergenceEntry(const DivergenceFunctor& f, const SameDepthIntegrator& integrator,
                                const int field[3], const int function[3]);
Point3D<double> childDivergenceEntry(const DivergenceFunctor& f, const ChildIntegrator& integrator,
                                     const int parent[3], const int child[3],
                                     ChildDivergenceForm form);

}  // namespace PELK
