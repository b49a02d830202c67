#include <cstring>

#include "progress/TaskReporter.h"

// usage: progress_reporter_child <endpoint> finish|abandon
// "finish" closes the stages and finishes the reporter like a complete run; "abandon" leaves the
// stage open and returns, so the process-wide reporter is stopped by its destructor at exit.
int main(int argc, char** argv) {
    if (argc != 3) return 64;
    PELK::startTaskReporter(argv[1], "child");
    PELK::beginStage("globe", 1, 0);
    PELK::beginStage("work", 4, 0.5);
    PELK::step(1);
    if (std::strcmp(argv[2], "abandon") == 0) return 3;
    PELK::endStage();
    PELK::endStage();
    PELK::finishTaskReporter();
    return 0;
}
