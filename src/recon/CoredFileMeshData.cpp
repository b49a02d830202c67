/*
 * Stores the mesh on disk. Vertices are encoded into fixed-size records in the point file.
 * Polygons become int32 records of a corner count followed by the corners, written under a mutex
 * per file. Write failures only set a sticky flag. rewind then checks the point file's length
 * against the vertex count, and the readers validate each record as they go. Any malformed record
 * is reported through damaged, which also marks the mesh as failed. An out-of-core corner is
 * stored as -index - 1, so the sign carries the flag.
 */
#include "recon/CoredFileMeshData.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "recon/ReconTempFiles.h"

namespace PELK {

template <class Vertex>
std::unique_ptr<CoredFileMeshData<Vertex>> CoredFileMeshData<Vertex>::open(
    const std::string& folder, ReconErrors& errors, uint64_t bufferSize)
{
    // The folder is looked up once; both files are made relative to it.
    const int folderFd = openFolder(folder, O_PATH);
    // Nothing has been created yet, so there is nothing to remove.
    if (folderFd < 0) {
        errors.error("Failed to open the folder of temporary files: %s: %s", folder.c_str(), std::strerror(errno));
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<CoredFileMeshData> mesh(new CoredFileMeshData(errors));
    // The && means the polygon file is opened only after the point file succeeded. The folder
    // descriptor is closed after both opens in either case, since both use it.
    const bool opened = mesh->pointFile_.open(folderFd, folder, errors, bufferSize) &&
                        mesh->polygonFile_.open(folderFd, folder, errors, bufferSize);
    ::close(folderFd);
    // Returning null destroys the half-opened mesh along with whichever file it did open.
    if (!opened) return nullptr;
    return mesh;
}

template <class Vertex>
bool CoredFileMeshData<Vertex>::damaged(const TempBufferFile& file, const char* what)
{
    // damaged always returns false, so a reader can end with return damaged(...).
    errors_.error("%s in file: %s", what, file.name().c_str());
    failed_ = true;
    return false;
}

template <class Vertex>
bool CoredFileMeshData<Vertex>::rewind()
{
    // Both files are rewound before either result is looked at, so a failure of one still rewinds
    // the other.
    const bool points = pointFile_.rewind();
    const bool polygons = polygonFile_.rewind();
    if (!points || !polygons || failed_) return false;
    // For example, 10 appended points must have left exactly 10 * kVertexRecordSize bytes. The
    // polygon file has variable-length records, so readPolygon checks those one at a time instead.
    if (pointFile_.bytesWritten() != uint64_t(pointCount_) * kVertexRecordSize)
        return damaged(pointFile_, "Record count mismatch");
    return true;
}

template <class Vertex>
int CoredFileMeshData<Vertex>::appendPoint(const Vertex& v)
{
    unsigned char record[kVertexRecordSize];
    encodeVertexRecord(v, record);
    // A failed write still consumes the number, so vertex numbering stays consecutive; the fault
    // surfaces through rewind and good.
    if (!pointFile_.write(record, sizeof(record))) failed_ = true;
    return pointCount_++;
}

template <class Vertex>
int CoredFileMeshData<Vertex>::appendPointLocked(const Vertex& v)
{
    // appendPoint itself takes no lock; callers on several threads use this wrapper.
    std::lock_guard<std::mutex> lock(pointLock_);
    return appendPoint(v);
}

template <class Vertex>
int CoredFileMeshData<Vertex>::appendPolygonLocked(const std::vector<int>& vertices)
{
    std::lock_guard<std::mutex> lock(polygonLock_);
    // For example, the triangle {4, 7, 9} becomes the record {3, 4, 7, 9}.
    std::vector<int32_t> record(vertices.size() + 1);
    record[0] = int32_t(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) record[i + 1] = vertices[i];
    if (!polygonFile_.write(record.data(), record.size() * sizeof(int32_t))) failed_ = true;
    return polygonCount_++;
}

template <class Vertex>
void CoredFileMeshData<Vertex>::appendPolygonsLocked(const std::vector<int>& packed)
{
    // The packing is the file's record layout: one write.
    static_assert(sizeof(int) == sizeof(int32_t), "polygon records hold 32-bit ints");
    int count = 0;
    // This walks the records by their leading counts. For {3,0,1,2, 3,2,3,4}, k goes 0, 4, 8,
    // giving a count of 2. The count is taken before locking.
    for (size_t k = 0; k < packed.size(); k += size_t(packed[k]) + 1) ++count;
    std::lock_guard<std::mutex> lock(polygonLock_);
    // An empty vector skips the write and leaves the count unchanged.
    if (!packed.empty() && !polygonFile_.write(packed.data(), packed.size() * sizeof(int32_t))) failed_ = true;
    polygonCount_ += count;
}

template <class Vertex>
int CoredFileMeshData<Vertex>::appendPolygon(const std::vector<CoredVertexIndex>& vertices)
{
    std::vector<int> indices(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i)
        indices[i] = vertices[i].inCore ? vertices[i].index : -vertices[i].index - 1;
    return this->appendPolygonLocked(indices);
}

template <class Vertex>
bool CoredFileMeshData<Vertex>::readPoint(Vertex& v)
{
    const uint64_t left = pointFile_.bytesLeft();
    // Exactly zero bytes left is the normal end, reported without an error.
    if (left == 0) return false;
    unsigned char record[kVertexRecordSize];
    if (left < sizeof(record) || !pointFile_.read(record, sizeof(record)))
        return damaged(pointFile_, "Short vertex record");
    decodeVertexRecord(record, v);
    return true;
}

template <class Vertex>
bool CoredFileMeshData<Vertex>::readPolygon(std::vector<CoredVertexIndex>& vertices)
{
    vertices.clear();
    const uint64_t left = polygonFile_.bytesLeft();
    if (left == 0) return false;
    int32_t n = 0;
    if (left < sizeof(n) || !polygonFile_.read(&n, sizeof(n)))
        return damaged(polygonFile_, "Short polygon record");
    // The count is checked against the bytes left before anything is allocated for it.
    if (n < 0 || uint64_t(n) * sizeof(int32_t) > polygonFile_.bytesLeft())
        return damaged(polygonFile_, "Bad polygon corner count");
    std::vector<int32_t> indices(n);
    // A zero-corner record reads nothing more and yields an empty polygon.
    if (n > 0 && !polygonFile_.read(indices.data(), uint64_t(n) * sizeof(int32_t)))
        return damaged(polygonFile_, "Short polygon record");
    vertices.resize(n);
    for (int i = 0; i < n; ++i) {
        const int32_t v = indices[i];
        // This inverts appendPolygon's encoding: -6 decodes to index 5, out of core.
        vertices[i] = v < 0 ? CoredVertexIndex{-(v + 1), false} : CoredVertexIndex{v, true};
        // Every vertex of this mesh lives in the point file, whichever way it is flagged.
        if (vertices[i].index >= pointCount_)
            return damaged(polygonFile_, "Polygon corner past the vertex count");
    }
    return true;
}

// This is the one vertex type instantiated; the header's extern template points other units here.
template class CoredFileMeshData<PlyColorAndValueVertex<float>>;

}  // namespace PELK
