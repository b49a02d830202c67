/*
 * Passes everything written to the standard error descriptor through a pipe while keeping the
 * "[ERROR] " lines. The constructor flushes both streams, points the descriptor at the pipe and
 * starts a reader thread. That thread copies each chunk to a saved copy of the old descriptor and
 * splits the text into lines. finish flushes again, restores the descriptor, joins the reader and
 * hands over the kept lines, which are read only after the join.
 */
#include "recon/ErrorLineCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

namespace PELK {

namespace {

constexpr char kErrorPrefix[] = "[ERROR] ";

// Short writes continue from where they stopped and EINTR retries; any other failure or a
// zero-byte write drops the rest.
void writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= size_t(n);
    }
}

}  // namespace

ErrorLineCapture::ErrorLineCapture() {
    // Buffered text written before the swap must reach the old descriptor, not the pipe.
    std::fflush(stderr);
    std::cerr.flush();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    savedFd_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (savedFd_ < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
        if (savedFd_ >= 0) ::close(savedFd_);
        savedFd_ = -1;
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    // The standard error descriptor is now the pipe's only writing end: giving the stream back
    // closes it, which ends the reader.
    ::close(fds[1]);
    readFd_ = fds[0];
    reader_ = std::thread(&ErrorLineCapture::forward, this);
}

void ErrorLineCapture::forward() {
    std::string line;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(readFd_, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Forwarding comes before the scan, so output passes on at once even while a line is still
        // incomplete.
        writeAll(savedFd_, buffer, size_t(n));
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                line += buffer[i];
                continue;
            }
            // A line shorter than the prefix compares unequal, so "[ERR" alone is never kept.
            if (line.compare(0, sizeof(kErrorPrefix) - 1, kErrorPrefix) == 0) errorLines_.push_back(line);
            line.clear();
        }
    }
    // A last line without a line end, left when the pipe closes, is checked too.
    if (line.compare(0, sizeof(kErrorPrefix) - 1, kErrorPrefix) == 0) errorLines_.push_back(line);
}

std::vector<std::string> ErrorLineCapture::finish() {
    if (savedFd_ >= 0) {
        std::fflush(stderr);
        std::cerr.flush();
        ::dup2(savedFd_, STDERR_FILENO);
        // The join must follow dup2: the reader stops only at end of file.
        reader_.join();
        ::close(readFd_);
        ::close(savedFd_);
        savedFd_ = readFd_ = -1;
    }
    return std::move(errorLines_);
}

}  // namespace PELK
