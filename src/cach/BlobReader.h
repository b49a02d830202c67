#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace PELK {

// Reads arrays stored back to back in a record's blob (little-endian, as the host). A count the
// remaining bytes cannot hold fails before anything is allocated, so a damaged record can never
// make the reader over-allocate or read past the blob.
class BlobReader {
public:
    explicit BlobReader(const std::string& blob) : data_(blob.data()), size_(blob.size()) {}

    template <class T>
    bool read(std::vector<T>& out, uint64_t count) {
        static_assert(std::is_trivially_copyable<T>::value, "blob elements are plain values");
        if (count > remaining() / sizeof(T)) return false;
        out.resize(static_cast<size_t>(count));
        if (count) std::memcpy(out.data(), data_ + offset_, static_cast<size_t>(count) * sizeof(T));
        offset_ += static_cast<size_t>(count) * sizeof(T);
        return true;
    }

    size_t remaining() const { return size_ - offset_; }

private:
    const char* data_;
    size_t size_;
    size_t offset_ = 0;
};

}  // namespace PELK
