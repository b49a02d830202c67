// Wall times of one reconstruction (the 250k-point bunny of Debian's CGAL data at depth 10) and of
// the README example's conversion, on one thread and on all, on a quiet machine and beside one
// busy process per core that this benchmark starts and ends (also on Ctrl-C). The ratios are of
// one run. Argument "small": a 20k-point bunny at depth 6 and the tests' small terrain instead,
// which checks the benchmark itself in a minute.
#include <omp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <glog/logging.h>
#include <nlohmann/json.hpp>

#include "ScanSamples.h"
#include "app/OpenMpWait.h"
#include "app/TaskFixture.h"
#include "core/Mesh.h"
#include "platform/util/WorkerThreads.h"
#include "recon/SurfaceRecon.h"
#include "support/BenchFixture.h"
#include "support/TestSupport.h"

using namespace vantrel_test;
namespace fs = std::filesystem;

namespace {

// The busy processes, for the signal handler too.
constexpr int kMostBusy = 1024;
pid_t g_busy[kMostBusy];
volatile sig_atomic_t g_busyCount = 0;

void stopBusy() {
    for (int i = 0; i < g_busyCount; ++i) kill(g_busy[i], SIGKILL);
    for (int i = 0; i < g_busyCount; ++i) waitpid(g_busy[i], nullptr, 0);
    g_busyCount = 0;
}

void onSignal(int signal) {
    for (int i = 0; i < g_busyCount; ++i) kill(g_busy[i], SIGKILL);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void startBusy(unsigned count) {
    const pid_t parent = getpid();
    for (unsigned i = 0; i < count && g_busyCount < kMostBusy; ++i) {
        const pid_t child = fork();
        if (child < 0) break;
        if (child == 0) {
            // Ends with the benchmark however it ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(0);
            volatile unsigned long spin = 0;
            for (;;) spin = spin + 1;
        }
        g_busy[g_busyCount] = child;
        g_busyCount = g_busyCount + 1;
    }
}

struct Job {
    std::string name;
    std::function<bool(unsigned threads)> run;  // false when it failed
    double seconds[2][2] = {};                  // [loaded][all threads]
};

}  // namespace

int main(int argc, char** argv) {
    // The same waiting as the program's own runs.
    PELK::settleOpenMpWait(argv);
    const PELK::OpenMpWait wait = PELK::openMpWaitInForce();
    const bool small = argc > 1 && std::strcmp(argv[1], "small") == 0;
    // The reconstruction's timing lines would break up the table.
    FLAGS_minloglevel = google::GLOG_WARNING;
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    const unsigned cores = PELK::processorCount();
    std::printf("cores: %u (processors this process may use); OpenMP threads wait: %s%s; load average %s\n", cores,
                wait.setting.c_str(), wait.source == PELK::OpenMpWait::User ? " (the user's)" : "",
                loadAverageText().c_str());

    TempDir folder("load-bench");
    std::vector<Job> jobs;

    const int points = small ? 20000 : 250000, depth = small ? 6 : 10;
    PlainMesh scan;
    if (!loadScan("bunny00", folder.path(), scan)) return 1;
    const PELK::PointCloud cloud = sampleSurface(scan, points, 1);
    jobs.push_back({"reconstruction, bunny " + std::to_string(points / 1000) + "k points, depth " + std::to_string(depth),
                    [&](unsigned threads) {
                        const PELK::ReconParams params{depth, folder.str(), int(threads)};
                        return PELK::surfaceRecon(cloud, params) != nullptr;
                    }});

    // The program as a user starts it: its own wait setting unless the user gave one.
    nlohmann::json task;
    std::string taskName;
    if (small) {
        writeTerrainModel(folder.path(), 30);
        task = terrainTask(folder.path());
        taskName = "the tests' terrain";
    } else {
        task = nlohmann::json::parse(readFile(sourceDir() / "examples" / "block" / "task.json"));
        task["inputs"][0]["file"] = (sourceDir() / task["inputs"][0]["file"].get<std::string>()).string();
        taskName = "the README example";
    }
    const fs::path out = folder / "out";
    task["output"]["path"] = out.string();
    writeFile(folder / "task.json", task.dump(2));
    const std::string unset = wait.source == PELK::OpenMpWait::User
                                  ? ""
                                  : std::string(" -u ") + PELK::kWaitPolicyVariable + " -u " + PELK::kSpinCountVariable;
    jobs.push_back({"conversion of " + taskName, [&](unsigned threads) {
                        fs::remove_all(out);
                        const RunResult r = runProgram(
                            "--task=" + shellQuoted((folder / "task.json").string()) +
                                " --log_dir=" + shellQuoted(folder.str()),
                            folder.path(), "env" + unset + " VANTREL_THREADS=" + std::to_string(threads));
                        if (r.code != 0) std::fprintf(stderr, "vantrel ended with %d:\n%s\n", r.code, r.output.c_str());
                        return r.code == 0;
                    }});

    const unsigned threadCounts[2] = {1, cores};
    for (int loaded = 0; loaded < 2; ++loaded) {
        if (loaded) {
            startBusy(cores);
            std::printf("\n%d busy processes started\n", int(g_busyCount));
        } else {
            std::printf("\nquiet (no load of our own)\n");
        }
        for (Job& job : jobs) {
            for (int all = 0; all < 2; ++all) {
                const auto start = std::chrono::steady_clock::now();
                const bool ok = job.run(threadCounts[all]);
                job.seconds[loaded][all] = secondsSince(start);
                std::printf("  %-42s %3u thread(s) %8.2f s%s  load average %s\n", job.name.c_str(), threadCounts[all],
                            job.seconds[loaded][all], ok ? "" : " FAILED", loadAverageText().c_str());
                std::fflush(stdout);
            }
        }
        if (loaded) stopBusy();
    }

    std::printf("\nratios (cores %u, load average %s now)\n", cores, loadAverageText().c_str());
    for (const Job& job : jobs) {
        const auto& s = job.seconds;
        std::printf("  %s\n    1 thread / %u threads: quiet %.2fx, loaded %.2fx\n"
                    "    loaded / quiet: 1 thread %.2fx, %u threads %.2fx\n",
                    job.name.c_str(), cores, s[0][0] / s[0][1], s[1][0] / s[1][1], s[1][0] / s[0][0], cores,
                    s[1][1] / s[0][1]);
    }
    return 0;
}
