#pragma once
// Runs a check in a child process that must end within a time limit and a memory limit: a
// reader that waits on a pipe or reads a device without end then fails the test instead of
// hanging the test run or filling the machine's memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace vantrel_test {

// `check` runs in the child; the result passes when it returned true. Messages the check
// prints to the standard error stream appear in the test's output.
inline testing::AssertionResult endsInChild(const std::function<bool()>& check, int seconds = 60,
                                            rlim_t addressSpace = rlim_t(4) << 30) {
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return testing::AssertionFailure() << "fork failed";
    if (child == 0) {
        const rlimit limit{addressSpace, addressSpace};
        setrlimit(RLIMIT_AS, &limit);
        _exit(check() ? 0 : 1);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return testing::AssertionFailure() << "did not end within " << seconds << " s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFSIGNALED(status)) return testing::AssertionFailure() << "ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) != 0) return testing::AssertionFailure() << "check failed";
    return testing::AssertionSuccess();
}

}  // namespace vantrel_test
