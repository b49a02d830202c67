/*
 * Starts the program and writes its last console line: startProgram fixes the log folder, starts
 * glog, parses the flags, moves an unusable log folder to the default one and logs the OpenMP wait
 * setting. The start time it records is what reportFinished measures against, and both
 * reportFinished and reportFailed flush the log and end the progress display before writing their
 * own line, so that line comes last on the console.
 */
#include "app/Startup.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <gflags/gflags.h>
#include <glog/logging.h>

#include "app/Flags.h"
#include "app/OpenMpWait.h"
#include "platform/util/InputWarning.h"
#include "platform/util/Util.h"
#include "progress/Console.h"

namespace PELK {

const char kVersionText[] = "1.0.1";
const char kUsageText[] =
    "usage: vantrel --task=TASK.json [--taskname=NAME] [--taskserver=tcp://HOST:PORT] [--log_dir=DIR]";

namespace {

// Set at static initialisation and set again by startProgram, so the run's time counts from that
// call.
std::chrono::steady_clock::time_point programStart = std::chrono::steady_clock::now();

// "42 s", "3 min 5 s", "2 h 10 min".
std::string durationText(std::chrono::steady_clock::duration elapsed) {
    // Seconds are truncated: 92 s gives "1 min 32 s", and 7800 s gives "2 h 10 min", dropping the
    // seconds.
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    if (seconds < 60) return std::to_string(seconds) + " s";
    if (seconds < 3600) return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
}

// "3 WARNING lines", empty when the log holds none about the user's input.
std::string warningCount() {
    const size_t count = loggedInputWarnings();
    if (count == 0) return {};
    return std::to_string(count) + (count == 1 ? " WARNING line" : " WARNING lines");
}

std::string shownFolder(const std::string& folder) {
    std::error_code error;
    std::string shown = std::filesystem::absolute(folder, error).lexically_normal().string();
    if (error) return folder;
    // lexically_normal keeps a trailing separator, as in "/data/out/", which is dropped here; a
    // lone "/" stays.
    if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    return shown;
}

// Why glog could not create its files in folder, empty when it can; a missing folder is made, as
// the output folder is.
std::string logFolderProblem(const std::string& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        // A name that stands there but is no folder is left alone; only a missing folder is made.
        if (std::filesystem::exists(folder, error)) return "not a folder";
        std::filesystem::create_directories(folder, error);
        if (error) return error.message();
    }
    // Only writability is tested; the reason given is the strerror text of access's errno.
    if (::access(folder.c_str(), W_OK) != 0) return std::strerror(errno);
    return {};
}

// glog writes no file at all into a folder it cannot create one in, and the run would go on
// without a log: such a folder gives way to the default one. One line on the console says where
// the log goes, as a run writes nothing else there for minutes.
void settleLogFolder() {
    if (FLAGS_log_dir.empty()) FLAGS_log_dir = defaultLogFolder();
    const std::string problem = logFolderProblem(FLAGS_log_dir);
    if (problem.empty()) {
        writeConsoleLine(kConsolePrefix + ("log files in " + shownFolder(FLAGS_log_dir)));
        return;
    }
    // The folder asked for is kept for the console line before the flag is overwritten.
    const std::string asked = FLAGS_log_dir;
    FLAGS_log_dir = defaultLogFolder();
    writeConsoleLine(kConsolePrefix + ("log folder \"" + asked + "\" cannot be used (" + problem + "), log files in " +
                                       shownFolder(FLAGS_log_dir)));
}

// argv[0] may be a bare name found through PATH or a symbolic link; the kernel knows the file.
std::string executableFolder() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // The empty result makes defaultLogFolder fall back to the current folder.
    if (error) return {};
    std::string folder;
    Util::pathSplit(exe.string(), &folder, nullptr, nullptr);
    return folder;
}

void logOpenMpWait() {
    const OpenMpWait wait = openMpWaitInForce();
    // Built for both warning branches, used only when wait.ignored is not empty.
    const std::string ignored = "invalid and ignored by libgomp: " + wait.ignored;
    switch (wait.source) {
        case OpenMpWait::User:
            if (wait.ignored.empty())
                LOG(INFO) << "OpenMP threads wait: " << wait.setting << " (the user's setting, kept)";
            else
                LOG_INPUT_WARNING << "OpenMP threads wait: " << wait.setting << " (the user's setting, kept; "
                                  << ignored << ")";
            break;
        case OpenMpWait::Program:
            LOG(INFO) << "OpenMP threads wait: " << wait.setting << " (vantrel's setting)";
            break;
        case OpenMpWait::Default:
            // Under libgomp's default, an ignored user setting is reported first, then a failed
            // start with vantrel's setting; otherwise the setting was just not applied, which is
            // only INFO.
            if (!wait.ignored.empty())
                LOG_INPUT_WARNING << "OpenMP threads wait: libgomp's default, spinning (the user's setting is "
                                  << ignored << ")";
            else if (wait.startFailed)
                LOG(WARNING) << "OpenMP threads wait: libgomp's default, spinning (vantrel could not start with "
                             << wait.setting << ": " << wait.failure << ")";
            else
                LOG(INFO) << "OpenMP threads wait: libgomp's default, spinning (" << wait.setting
                          << " not applied: " << wait.failure << ")";
            break;
    }
}

}  // namespace

std::string defaultLogFolder() {
    const std::string folder = executableFolder();
    if (!folder.empty() && ::access(folder.c_str(), W_OK) == 0) return folder;
    std::error_code error;
    return std::filesystem::current_path(error).string();
}

void startProgram(int& argc, char**& argv) {
    programStart = std::chrono::steady_clock::now();
    // log_dir gets its default before glog starts; the parsed flags may replace it, and
    // settleLogFolder then checks whatever value is left.
    if (FLAGS_log_dir.empty()) FLAGS_log_dir = defaultLogFolder();
    google::InitGoogleLogging(argv[0]);
    gflags::SetVersionString(kVersionText);
    gflags::SetUsageMessage(kUsageText);
    gflags::ParseCommandLineFlags(&argc, &argv, false);
    // The folder is settled before the OpenMP line is logged, so that line goes to the folder the
    // run keeps.
    settleLogFolder();
    showLogOnConsole();
    logOpenMpWait();
}

void printUsage() { writeConsoleLine(std::string(kConsolePrefix) + kUsageText); }

void reportFinished(uint64_t tiles, const std::string& folder) {
    // Log files are flushed first so that they hold every line by the time the console names their
    // folder.
    google::FlushLogFiles(google::GLOG_INFO);
    endProgressOnConsole();
    std::string line = kConsolePrefix;
    line += "finished: " + std::to_string(tiles) + " tiles in " + shownFolder(folder) + ", in " +
            durationText(std::chrono::steady_clock::now() - programStart);
    const std::string warnings = warningCount();
    if (!warnings.empty()) line += "; " + warnings + " in the log in " + shownFolder(FLAGS_log_dir);
    writeConsoleLine(line);
}

void reportFailed(int exitCode) {
    google::FlushLogFiles(google::GLOG_INFO);
    endProgressOnConsole();
    std::string line = kConsolePrefix;
    // Only the low byte is shown, as the shell sees it: runTask's -1 appears as 255.
    line += "the run failed with exit code " + std::to_string(exitCode & 0xff) + ", see the log in " +
            shownFolder(FLAGS_log_dir);
    const std::string warnings = warningCount();
    if (!warnings.empty()) line += " (" + warnings + ")";
    writeConsoleLine(line);
}

}  // namespace PELK
