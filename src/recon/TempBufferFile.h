#pragma once
// A temporary file behind one large buffer: written sequentially, rewound once, read back
// sequentially. The file is created exclusively (mode 0600) in a caller's folder, under a name of
// ReconTempFiles.h, and removed when the object is destroyed, on every path.
#include <cstdint>
#include <cstdio>
#include <string>

#include "recon/ReconErrors.h"

namespace PELK {

class TempBufferFile {
public:
    static constexpr uint64_t kBufferSize = uint64_t(64) << 20;

    TempBufferFile() = default;
    ~TempBufferFile();
    TempBufferFile(const TempBufferFile&) = delete;
    TempBufferFile& operator=(const TempBufferFile&) = delete;

    // Creates the file in the folder of `folderFd` (a descriptor it keeps a copy of, so that the
    // file can be removed however long its folder's path is); `folder` names the folder in lines
    // only. False after an error line to `errors`, which gets this file's later faults too, when
    // the file cannot be created or the buffer allocated.
    bool open(int folderFd, const std::string& folder, ReconErrors& errors, uint64_t bufferSize = kBufferSize);
    // The same in the folder of that path.
    bool open(const std::string& folder, ReconErrors& errors, uint64_t bufferSize = kBufferSize);
    // False once any write has failed.
    bool write(const void* bytes, uint64_t length);
    // Writes out the buffer, checks that the file holds every byte written, and fills the
    // buffer from the start of the file.
    bool rewind();
    // False when fewer than `length` bytes are left.
    bool read(void* bytes, uint64_t length);

    // The folder as given, a separator and the file's own name.
    const std::string& name() const { return name_; }
    uint64_t bytesWritten() const { return written_; }
    // Bytes of the file not yet read after the rewind.
    uint64_t bytesLeft() const { return written_ - consumed_; }
    bool failed() const { return failed_; }

private:
    bool fail(const char* what);
    bool fillBuffer();

    ReconErrors* errors_ = nullptr;
    int folderFd_ = -1;
    std::string fileName_;  // in the folder; set once the file exists
    FILE* file_ = nullptr;
    unsigned char* buffer_ = nullptr;
    std::string name_;
    uint64_t capacity_ = 0;
    uint64_t position_ = 0;
    uint64_t size_ = 0;
    uint64_t written_ = 0;
    uint64_t consumed_ = 0;
    bool failed_ = false;
};

}  // namespace PELK
