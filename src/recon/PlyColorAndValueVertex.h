#pragma once
// An iso-surface vertex: unit-cube position, colour bytes and a density-derived value. Its file
// record is 20 little-endian bytes: x, y, z, red, green, blue, padding, value.
#include <cstring>

#include "recon/Point3D.h"

namespace PELK {

template <class Real>
struct PlyColorAndValueVertex {
    Point3D<Real> point;
    unsigned char color[3] = {0, 0, 0};
    Real value = 0;
};

constexpr int kVertexRecordSize = 20;

inline void encodeVertexRecord(const PlyColorAndValueVertex<float>& v,
                               unsigned char record[kVertexRecordSize])
{
    std::memcpy(record, v.point.coords, 12);
    std::memcpy(record + 12, v.color, 3);
    record[15] = 0;
    std::memcpy(record + 16, &v.value, 4);
}

inline void decodeVertexRecord(const unsigned char record[kVertexRecordSize],
                               PlyColorAndValueVertex<float>& v)
{
    std::memcpy(v.point.coords, record, 12);
    std::memcpy(v.color, record + 12, 3);
    std::memcpy(&v.value, record + 16, 4);
}

}  // namespace PELK
