/*
 * An anonymous MAP_SHARED mapping that the kernel hands out zero-filled. On zero size or refusal,
 * data_ stays null and size_ 0, and the destructor then unmaps nothing.
 */
#include "platform/util/SharedMemory.h"

#include <sys/mman.h>

#include <glog/logging.h>

namespace PELK {

SharedMemory::SharedMemory(size_t bytes) {
    if (bytes == 0) return;
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        LOG(ERROR) << "shared memory refused: " << bytes << " bytes";
        return;
    }
    data_ = mapped;
    size_ = bytes;
}

SharedMemory::~SharedMemory() {
    if (data_) munmap(data_, size_);
}

}  // namespace PELK
