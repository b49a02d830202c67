// vantrel: converts the models of one task into a 3D Tiles tile set.
#include <glog/logging.h>
#include <omp.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/Flags.h"
#include "app/OpenMpWait.h"
#include "app/RunTask.h"
#include "app/Startup.h"
#include "app/TaskLimits.h"
#include "app/TaskFile.h"
#include "input/ModelInput.h"
#include "input/ModelInputFbx.h"
#include "input/osgb/ModelInputOsgb.h"
#include "platform/util/WorkerThreads.h"
#include "progress/Console.h"

namespace {

constexpr int kExitNoTask = 1;

// The console texts of the run's stages (the names the task server sees); the stages between them
// count in the percentage only.
std::vector<std::pair<std::string, std::string>> consoleStageNames() {
    return {{"input config", "inputs"},
            {"import geometry:", "import"},
            {"process alpha data:", "alpha tree"},
            {"process opaque data:", "opaque tree"},
            {"process gpKeepCuted data:", "pieces kept"},
            {"process gpReconFromCuted data:", "rebuild from pieces"},
            {"process gpReconFromChildren data:", "rebuild from children"},
            {"process tpFromCuted data:", "textures from pieces"},
            {"process tpFromChildren data:", "textures from children"},
            {"save b3dm:", "save tiles"}};
}

// Only a non-empty object has settings to run with; null, {} and [] mean "no task", and any other
// value has no keys to look up.
bool isRunnableTask(const nlohmann::json& task) {
    if (task.is_null() || task.empty()) return false;
    if (!task.is_object()) {
        LOG(ERROR) << "task is not a JSON object";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    PELK::keepRunningWhenConsoleCloses();
    PELK::settleOpenMpWait(argv);
    PELK::startProgram(argc, argv);
    PELK::showInterruptOnConsole();
    // One setting for every parallel stage: the point-cloud render and the reconstruction run on
    // OpenMP, which otherwise takes every processor.
    if (std::getenv(PELK::kThreadsVariable)) omp_set_num_threads(int(PELK::workerThreadCount()));
    PELK::installModelInputs();
    PELK::installOsgbInput();
    PELK::installFbxInput();

    if (FLAGS_task.empty()) PELK::printUsage();
    nlohmann::json task = PELK::readTask(FLAGS_task);
    if (!isRunnableTask(task) || !PELK::checkTaskValues(task)) {
        PELK::reportFailed(kExitNoTask);
        return kExitNoTask;
    }
    LOG(INFO) << "task config success:" << FLAGS_task;
    PELK::showProgressOnConsole(consoleStageNames());

    PELK::RunSummary summary;
    const int code = PELK::runTask(task, PELK::TaskReporter::kStatusInterval, &summary);
    if (code == 0)
        PELK::reportFinished(summary.tiles, summary.folder);
    else
        PELK::reportFailed(code);
    return code;
}
