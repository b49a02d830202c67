/*
 * Keeps one temporary file behind a single heap buffer. open creates the file and the buffer, and
 * write copies bytes into the buffer, writing the whole buffer out each time it fills. rewind
 * writes out the tail, checks the file's size against the count of bytes written, and refills the
 * buffer from the start. read then drains the buffer, refilling it as needed. The first failure is
 * reported once and blocks every later write, rewind and read, and the destructor frees the
 * buffer, closes the file and unlinks it through the kept folder descriptor.
 */
#include "recon/TempBufferFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "recon/ReconTempFiles.h"

namespace PELK {

TempBufferFile::~TempBufferFile()
{
    std::free(buffer_);
    if (file_) std::fclose(file_);
    // Unlinks relative to the duplicated folder descriptor, and only once a file was actually
    // created under fileName_.
    if (!fileName_.empty()) ::unlinkat(folderFd_, fileName_.c_str(), 0);
    if (folderFd_ >= 0) ::close(folderFd_);
}

bool TempBufferFile::fail(const char* what)
{
    // Only the first failure is reported; failed_ stays set for the object's lifetime.
    if (!failed_ && errors_) errors_->error("%s: %s", what, name_.c_str());
    failed_ = true;
    return false;
}

bool TempBufferFile::open(const std::string& folder, ReconErrors& errors, uint64_t bufferSize)
{
    // The O_PATH descriptor only locates the folder; it is closed here because the other open
    // keeps its own duplicate.
    const int folderFd = openFolder(folder, O_PATH);
    if (folderFd < 0) {
        errors.error("Failed to open the folder of temporary files: %s: %s", folder.c_str(), std::strerror(errno));
        return false;
    }
    const bool opened = open(folderFd, folder, errors, bufferSize);
    ::close(folderFd);
    return opened;
}

bool TempBufferFile::open(int folderFd, const std::string& folder, ReconErrors& errors, uint64_t bufferSize)
{
    errors_ = &errors;
    // Duplicating with close-on-exec lets the caller close its descriptor; if this fails, fd stays
    // -1 and the errno of the failed call is reported below.
    folderFd_ = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    std::string name;
    const int fd = folderFd_ >= 0 ? createReconTempFile(folderFd_, name) : -1;
    // Adds a separator only when needed: "tmp" and "tmp/" both give "tmp/" followed by the name.
    name_ = folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
    if (fd < 0) {
        errors.error("Failed to open file: %s: %s", name_.c_str(), std::strerror(errno));
        return false;
    }
    fileName_ = name;
    file_ = fdopen(fd, "w+b");
    if (!file_) {
        ::close(fd);
        errors.error("Failed to open file: %s", name_.c_str());
        return false;
    }
    // The object's own buffer is the only one: every flush reaches the file at once, and the
    // read-back sees the file as it is.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    // A zero size becomes one byte, so the buffer is never empty and the write loop always
    // advances.
    buffer_ = static_cast<unsigned char*>(std::malloc(bufferSize ? bufferSize : 1));
    if (!buffer_) {
        errors.error("Failed to allocate the buffer of file: %s", name_.c_str());
        return false;
    }
    capacity_ = size_ = bufferSize ? bufferSize : 1;
    position_ = written_ = consumed_ = 0;
    failed_ = false;
    return true;
}

bool TempBufferFile::write(const void* bytes, uint64_t length)
{
    if (failed_ || !file_) return false;
    const unsigned char* src = static_cast<const unsigned char*>(bytes);
    written_ += length;
    // A chunk that reaches the end of the buffer completes it and is written out, so position_
    // stays below size_. With a capacity of 4, position 3 and length 6, it copies 1 and writes,
    // then copies 4 and writes, and leaves 1 byte at position 1.
    while (length >= size_ - position_) {
        const uint64_t n = size_ - position_;
        std::memcpy(buffer_ + position_, src, n);
        if (std::fwrite(buffer_, 1, size_, file_) != size_) return fail("Failed to write file");
        position_ = 0;
        src += n;
        length -= n;
    }
    std::memcpy(buffer_ + position_, src, length);
    position_ += length;
    return true;
}

bool TempBufferFile::fillBuffer()
{
    // size_ becomes the count actually read, which is 0 at end of file; read treats that as
    // exhaustion.
    size_ = std::fread(buffer_, 1, capacity_, file_);
    position_ = 0;
    if (std::ferror(file_)) return fail("Failed to read file");
    return true;
}

bool TempBufferFile::rewind()
{
    if (failed_ || !file_) return false;
    // Only the filled prefix of the buffer is pending, since full buffers were already written by
    // write.
    if (position_ > 0 && std::fwrite(buffer_, 1, position_, file_) != position_)
        return fail("Failed to write file");
    if (std::fflush(file_) != 0) return fail("Failed to write file");
    // A file shorter or longer than what was written has been damaged behind our back.
    if (std::fseek(file_, 0, SEEK_END) != 0 || uint64_t(std::ftell(file_)) != written_)
        return fail("Unexpected size of file");
    if (std::fseek(file_, 0, SEEK_SET) != 0) return fail("Failed to read file");
    consumed_ = 0;
    return fillBuffer();
}

bool TempBufferFile::read(void* bytes, uint64_t length)
{
    if (failed_ || !file_) return false;
    if (length == 0) return true;
    unsigned char* dst = static_cast<unsigned char*>(bytes);
    // The request consumes the rest of the buffer, so it is copied and the buffer refilled before
    // continuing.
    while (length >= size_ - position_) {
        if (size_ == 0) return false;
        const uint64_t n = size_ - position_;
        std::memcpy(dst, buffer_ + position_, n);
        consumed_ += n;
        if (!fillBuffer()) return false;
        // The early return avoids a false failure: with nothing left to copy, an empty refill at
        // end of file would otherwise trip the size_ == 0 check.
        if (n == length) return true;
        dst += n;
        length -= n;
    }
    if (size_ == 0) return false;
    std::memcpy(dst, buffer_ + position_, length);
    position_ += length;
    consumed_ += length;
    return true;
}

}  // namespace PELK
