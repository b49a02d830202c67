#pragma once
// A weighted sum: the data summed with weights and the sum of the weights; its value is their ratio.
#include "recon/PointSums.h"

namespace PELK {

template <class Data, class Real>
struct ProjectiveData {
    Data data{};
    Real weight = 0;

    ProjectiveData() = default;
    ProjectiveData(const Data& d, Real w) : data(d), weight(w) {}

    ProjectiveData& operator+=(const ProjectiveData& q) {
        data += q.data;
        weight += q.weight;
        return *this;
    }
    ProjectiveData& operator*=(Real s) {
        data *= s;
        weight *= s;
        return *this;
    }
    friend ProjectiveData operator+(ProjectiveData a, const ProjectiveData& b) { return a += b; }
    friend ProjectiveData operator*(ProjectiveData a, Real s) { return a *= s; }

    Data value() const { return data * (Real(1) / weight); }
};

}  // namespace PELK
