#pragma once
// Passes everything written to the standard error stream on unchanged while it lives, and keeps
// the reconstruction's fatal "[ERROR] " lines so that they can go to the program's log too.
#include <string>
#include <thread>
#include <vector>

namespace PELK {

class ErrorLineCapture {
public:
    // Without a pipe or a spare descriptor the stream is left alone and nothing is kept.
    ErrorLineCapture();
    ~ErrorLineCapture() { finish(); }
    ErrorLineCapture(const ErrorLineCapture&) = delete;
    ErrorLineCapture& operator=(const ErrorLineCapture&) = delete;

    // Gives the stream back and returns the "[ERROR] " lines seen, without their line ends.
    std::vector<std::string> finish();

private:
    void forward();

    int savedFd_ = -1;
    int readFd_ = -1;
    std::thread reader_;
    std::vector<std::string> errorLines_;
};

}  // namespace PELK
