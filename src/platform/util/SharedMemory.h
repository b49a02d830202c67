#pragma once
#include <cstddef>

namespace PELK {

// Zeroed memory that processes forked while it exists share with this one (and its threads):
// a write in one is seen by all. data() is null when the system refuses the size.
class SharedMemory {
public:
    explicit SharedMemory(size_t bytes);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    void* data() const { return data_; }
    size_t size() const { return size_; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace PELK
