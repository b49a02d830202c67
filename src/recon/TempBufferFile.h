#pragma once
// A temporary file behind one large buffer: written sequentially, rewound once, read back
// sequentially. The file is created exclusively (mode 0600) under a caller's prefix and removed
// when the object is destroyed, on every path.
#include <cstdint>
#include <cstdio>
#include <string>

namespace PELK {

class TempBufferFile {
public:
    static constexpr uint64_t kBufferSize = uint64_t(64) << 20;
    // Room for the prefix, the six unique characters and the terminator.
    static constexpr size_t kNameSize = 1024;
    static constexpr size_t kMaxPrefixLength = kNameSize - 7;

    TempBufferFile() = default;
    ~TempBufferFile();
    TempBufferFile(const TempBufferFile&) = delete;
    TempBufferFile& operator=(const TempBufferFile&) = delete;

    // Creates prefix + six unique characters (no separator is added). False after an "[ERROR] "
    // line when the prefix is too long, the file cannot be created or the buffer allocated.
    bool open(const std::string& prefix, uint64_t bufferSize = kBufferSize);
    // False once any write has failed.
    bool write(const void* bytes, uint64_t length);
    // Writes out the buffer, checks that the file holds every byte written, and fills the
    // buffer from the start of the file.
    bool rewind();
    // False when fewer than `length` bytes are left.
    bool read(void* bytes, uint64_t length);

    const std::string& name() const { return name_; }
    uint64_t bytesWritten() const { return written_; }
    // Bytes of the file not yet read after the rewind.
    uint64_t bytesLeft() const { return written_ - consumed_; }
    bool failed() const { return failed_; }

private:
    bool fail(const char* what);
    bool fillBuffer();

    bool temporary_ = false;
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
