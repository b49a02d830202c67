#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace PELK {

// Reports a run's progress to a task server. The main thread opens, steps and closes nested,
// weighted stages; a worker thread sends the status as JSON over a ZeroMQ request socket every
// interval, and a final status when the reporter stops. The reporter only connects: the
// server's endpoint is given to it, it never binds.
class TaskReporter {
public:
    static constexpr std::chrono::milliseconds kStatusInterval{500};

    struct Stage {
        Stage(std::string name, double stepcount, double percentInParent)
            : name(std::move(name)), stepcount(stepcount), percentInParent(percentInParent) {}
        const std::string name;  // local code page
        const double stepcount;  // > 0
        // Steps done. `step()` adds to it without the reporter's lock while the worker reads it.
        std::atomic<double> step{0.0};
        // The fraction of the enclosing stage's whole that this stage stands for.
        const double percentInParent;
    };

    // Starts the worker, which connects to `endpoint`. An endpoint that cannot be used is named in
    // one WARNING and no worker runs (or it ends at once); the stages keep working, nothing is sent.
    TaskReporter(const std::string& endpoint, const std::string& name,
                 std::chrono::milliseconds interval = kStatusInterval);
    // Stops and joins the worker; a run still in progress is reported as stopped (status 2).
    ~TaskReporter();
    TaskReporter(const TaskReporter&) = delete;
    TaskReporter& operator=(const TaskReporter&) = delete;

    // Opens a stage worth `percentInParent` of the open stage's whole; a stepcount of 0 or less
    // opens nothing.
    void beginStage(const std::string& name, double stepcount, double percentInParent);
    // Opens a stage worth one step of the open stage (the whole when none is open).
    void beginStage(const std::string& name, double stepcount);
    // Closes the open stage and credits its weight to the enclosing one.
    void endStage();

    // The fraction of the whole run done, 0 when no stage is open. Never decreases while stages
    // are opened, stepped and closed, and never exceeds 1.
    double progress();
    // The names of the open stages, outermost first.
    std::vector<std::string> stageNames();
    std::string statusMessage();
    std::string finalMessage();

private:
    friend void step(double n);
    friend void finishTaskReporter();

    enum Status { Created = 0, Running = 1, Stopped = 2, Finished = 3 };

    void run(std::string endpoint);
    // Ends the worker; `finished` marks the run as complete first, atomically with the stop so
    // the worker sends no further periodic status after it.
    void stop(bool finished);
    void addSteps(double n);
    double progressLocked() const;
    std::string statusMessageLocked() const;
    std::string finalMessageLocked() const;

    std::atomic<int> status{Created};
    std::shared_ptr<Stage> current;
    std::vector<std::shared_ptr<Stage>> parents;  // nearest enclosing stage first
    mutable std::mutex lock;                      // guards current and parents
    std::condition_variable wake;                 // ends the worker's wait when it is stopped
    std::shared_ptr<std::thread> worker;
    std::atomic<bool> running{true};
    std::atomic<int64_t> startTicks{0};  // 100-ns ticks of a steady clock
    const std::string name;
    const std::chrono::milliseconds interval;
};

// The process-wide reporter. `startTaskReporter` makes a new one (replacing, and so stopping,
// any earlier one); the other functions do nothing before it. Stages are opened, stepped and
// closed from one thread (the main thread); the console shows them too once the program asks
// (showProgressOnConsole).
void startTaskReporter(const std::string& endpoint, const std::string& name,
                       std::chrono::milliseconds interval = TaskReporter::kStatusInterval);
// A stepCount of 0 or less counts as 1; a weight above 0 is the stage's share of the open
// stage's whole, otherwise the stage is worth one step of the open stage.
void beginStage(const std::string& name, double stepCount, double weight);
void endStage();
// Adds n (> 0) steps to the open stage without taking the reporter's lock.
void step(double n);
// Marks the run finished, sends the final status and stops the worker.
void finishTaskReporter();
// The process-wide reporter, null before `startTaskReporter`.
std::shared_ptr<TaskReporter> taskReporter();

}  // namespace PELK
