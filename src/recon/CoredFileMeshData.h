#pragma once
// The out-of-core mesh: every vertex goes to a point file of fixed-size records and every
// polygon to a polygon file of (corner count, corner indices) records, each file behind its own
// buffer. Both files are removed when the mesh is destroyed.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recon/CoredMeshData.h"
#include "recon/PlyColorAndValueVertex.h"
#include "recon/TempBufferFile.h"

namespace PELK {

template <class Vertex>
class CoredFileMeshData : public CoredMeshData<Vertex> {
public:
    // Opens the point file, then the polygon file, in `folder`; null after an error line to
    // `errors` when either cannot be made (nothing is left on disk). The mesh's later faults go
    // to `errors` too, which must outlive it.
    static std::unique_ptr<CoredFileMeshData> open(
        const std::string& folder, ReconErrors& errors, uint64_t bufferSize = TempBufferFile::kBufferSize);

    bool rewind() override;
    int appendPoint(const Vertex& v) override;
    int appendPointLocked(const Vertex& v) override;
    int appendPolygonLocked(const std::vector<int>& vertices) override;
    void appendPolygonsLocked(const std::vector<int>& packed) override;
    int appendPolygon(const std::vector<CoredVertexIndex>& vertices) override;
    bool readPoint(Vertex& v) override;
    // Refuses (false after an error line) a short record or a corner that does not name one
    // of the point file's vertices.
    bool readPolygon(std::vector<CoredVertexIndex>& vertices) override;
    int pointCount() const override { return pointCount_; }
    int polygonCount() const override { return polygonCount_; }

    // False once a write or a read-back check has failed.
    bool good() const { return !failed_ && !pointFile_.failed() && !polygonFile_.failed(); }
    const TempBufferFile& pointFile() const { return pointFile_; }
    const TempBufferFile& polygonFile() const { return polygonFile_; }
    ReconErrors& errors() const { return errors_; }

private:
    explicit CoredFileMeshData(ReconErrors& errors) : errors_(errors) {}
    bool damaged(const TempBufferFile& file, const char* what);

    ReconErrors& errors_;
    std::vector<Vertex> inCorePoints_;  // stays empty: every vertex is in the point file
    TempBufferFile pointFile_;
    TempBufferFile polygonFile_;
    int pointCount_ = 0;
    int polygonCount_ = 0;
    std::atomic<bool> failed_{false};  // set under either lock
    std::mutex pointLock_;
    std::mutex polygonLock_;
};

extern template class CoredFileMeshData<PlyColorAndValueVertex<float>>;

}  // namespace PELK
