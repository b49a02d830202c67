#pragma once
// One chart of a chart group: its faces, the chart mesh (one vertex per group vertex used)
// and the unified mesh (one vertex per colocal ring used), which is repaired and flattened.
#include <cstdint>

#include "atlas/Array.h"
#include "atlas/AtlasMesh.h"
#include "atlas/Vector.h"

namespace atlas {
namespace internal {

struct Basis {
    Vector3 tangent;
    Vector3 bitangent;
    Vector3 normal;
};

struct ChartWarning {
    enum : uint32_t {
        HolesNotClosed = 1u << 1,
        FixTJunctionsDuplicatedEdge = 1u << 2,
        FixTJunctionsFailed = 1u << 3,
    };
};

// Outcome of flattening the chart.
struct ChartParameterization {
    bool isOrtho = false;
    bool boundaryIntersection = false;
    uint32_t measuredFaceCount = 0;
    uint32_t flippedFaceCount = 0;
    uint32_t zeroAreaFaceCount = 0;
    float parametricArea = 0.0f;
    float geometricArea = 0.0f;
    float stretch = 0.0f;
    float maxStretch = 0.0f;
};

class Chart {
public:
    // `faces` are faces of groupMesh, whose colocal rings must be built.
    Chart(const AtlasMesh& groupMesh, const Basis& basis, const uint32_t* faces, uint32_t faceCount);
    ~Chart();
    Chart(const Chart&) = delete;
    Chart& operator=(const Chart&) = delete;

    const Basis& basis() const { return m_basis; }
    const Array<uint32_t>& faces() const { return m_faces; }
    AtlasMesh* mesh() { return m_mesh; }
    const AtlasMesh* mesh() const { return m_mesh; }
    AtlasMesh* unifiedMesh() { return m_unifiedMesh; }
    const AtlasMesh* unifiedMesh() const { return m_unifiedMesh; }
    uint32_t chartVertexToGroupVertex(uint32_t v) const { return m_chartToGroupVertex[v]; }
    uint32_t chartVertexToUnifiedVertex(uint32_t v) const { return m_chartToUnifiedVertex[v]; }

    bool isDisk() const { return m_isDisk; }
    bool isPlanar() const { return m_isPlanar; }
    uint32_t warningFlags() const { return m_warningFlags; }
    uint32_t faceCountBeforeHoleClosing() const { return m_faceCountBeforeHoleClosing; }
    uint32_t closedHoleCount() const { return m_closedHoleCount; }
    uint32_t fixedTJunctionCount() const { return m_fixedTJunctionCount; }

    ChartParameterization& parameterization() { return m_parameterization; }
    const ChartParameterization& parameterization() const { return m_parameterization; }
    bool isInvalid() const
    {
        return m_parameterization.boundaryIntersection || m_parameterization.flippedFaceCount > 0;
    }
    // "planar", "ortho" or "other".
    const char* kindName() const;

private:
    Basis m_basis;
    Array<uint32_t> m_faces;
    AtlasMesh* m_mesh = nullptr;
    AtlasMesh* m_unifiedMesh = nullptr;
    Array<uint32_t> m_chartToGroupVertex;
    Array<uint32_t> m_chartToUnifiedVertex;
    bool m_isDisk = false;
    bool m_isPlanar = false;
    uint32_t m_warningFlags = 0;
    uint32_t m_faceCountBeforeHoleClosing = 0;
    uint32_t m_closedHoleCount = 0;
    uint32_t m_fixedTJunctionCount = 0;
    ChartParameterization m_parameterization;
};

}  // namespace internal
}  // namespace atlas
