#include "app/OpenMpWait.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <strings.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

extern char** environ;

namespace PELK {

const char kWaitPolicyVariable[] = "OMP_WAIT_POLICY";
const char kSpinCountVariable[] = "GOMP_SPINCOUNT";

namespace {

// libgomp's default spins up to 300000 times before a waiting thread sleeps, taking the cores that
// the threads it waits for, and other processes, need. Two solver tests beside other builds (load
// 21 to 23 on 8 cores): default 30 s (one run); six runs each of passive 10.5 to 16.0 s and of
// 1000 spins 8.9 to 14.8 s, faster than passive in every pair. A short spin also spares a quiet
// machine the sleep and wake-up of every wait.
const char* const kOwnVariable = kSpinCountVariable;
const char kOwnValue[] = "1000";
// Marks the run started here: its setting is the program's, and it never starts another. The value
// is the process id (kept across exec) and the process name, so that a variable the user left set
// does not pass for the mark.
const char kRestartedVariable[] = "VANTREL_OPENMP_WAIT_SET";
const char kSelf[] = "/proc/self/exe";

OpenMpWait g_inForce;

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

const char* skipSpaces(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    return text;
}

bool startsWithWord(const char* text, const char* word) { return strncasecmp(text, word, std::strlen(word)) == 0; }

// As libgomp reads them: anything else it reports on standard error and runs without.
bool validWaitPolicy(const char* value) {
    value = skipSpaces(value);
    for (const char* word : {"active", "passive"})
        if (startsWithWord(value, word)) return *skipSpaces(value + std::strlen(word)) == '\0';
    return false;
}

bool validSpinCount(const char* value) {
    value = skipSpaces(value);
    if (startsWithWord(value, "infinite") || startsWithWord(value, "infinity"))
        return *skipSpaces(value + 8) == '\0';
    char* end = nullptr;
    errno = 0;
    std::strtoull(value, &end, 10);
    if (errno != 0 || end == value) return false;
    const char* rest = skipSpaces(end);
    if (*rest && std::strchr("kKmMgGtT", *rest)) rest = skipSpaces(rest + 1);
    return *rest == '\0';
}

// The run started by this process's own exec, told by the mark; it takes the process name back,
// which an exec through a descriptor does not keep on every kernel.
bool startedHere() {
    const char* mark = std::getenv(kRestartedVariable);
    if (!mark) return false;
    char* name = nullptr;
    const long pid = std::strtol(mark, &name, 10);
    if (name == mark || *name != ' ' || pid != long(getpid())) return false;
    prctl(PR_SET_NAME, name + 1);
    return true;
}

std::string markForNewRun() {
    char name[17] = {};
    prctl(PR_GET_NAME, name);
    return std::to_string(getpid()) + " " + name;
}

int takeFirstObject(dl_phdr_info* info, size_t, void* first) {
    *static_cast<dl_phdr_info*>(first) = *info;
    return 1;
}

// Whether the file open on `fd` holds the running program: its program headers are the ones the
// loader mapped for the program. Started through the dynamic loader (ld-linux-x86-64.so.2 vantrel
// ...), the process's file is the loader, which would take the program's arguments for its own.
bool holdsThisProgram(int fd) {
    dl_phdr_info program{};
    dl_iterate_phdr(takeFirstObject, &program);
    ElfW(Ehdr) header{};
    if (!program.dlpi_phdr || pread(fd, &header, sizeof header, 0) != ssize_t(sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_phentsize != sizeof(ElfW(Phdr)) ||
        header.e_phnum != program.dlpi_phnum)
        return false;
    std::vector<ElfW(Phdr)> headers(header.e_phnum);
    const size_t bytes = headers.size() * sizeof(ElfW(Phdr));
    return pread(fd, headers.data(), bytes, off_t(header.e_phoff)) == ssize_t(bytes) &&
           std::memcmp(headers.data(), program.dlpi_phdr, bytes) == 0;
}

std::string processFile() {
    std::error_code error;
    const std::string path = std::filesystem::read_symlink(kSelf, error).string();
    return error ? std::string(kSelf) : path;
}

void addSetting(std::string& list, const char* name) {
    list += (list.empty() ? "" : " ") + std::string(name) + "=" + std::getenv(name);
}

// Starts the program's own file again: a descriptor on it reaches the very file that runs, also
// when its path is gone or names another file by now. Returns false when no new run can be
// started from this process, true when the exec failed.
bool startAgain(char** argv, std::string& failure) {
    const int self = open(kSelf, O_RDONLY | O_CLOEXEC);
    if (self < 0) {
        failure = std::string(kSelf) + ": " + std::strerror(errno);
        return false;
    }
    if (!holdsThisProgram(self)) {
        failure = "vantrel was started through " + processFile() + " and cannot start itself again";
        close(self);
        return false;
    }
    if (setenv(kOwnVariable, kOwnValue, 1) != 0 ||
        setenv(kRestartedVariable, markForNewRun().c_str(), 1) != 0) {
        failure = std::strerror(errno);
    } else {
        fexecve(self, argv, environ);
        failure = processFile() + ": " + std::strerror(errno);
    }
    close(self);
    unsetenv(kOwnVariable);
    unsetenv(kRestartedVariable);
    return true;
}

}  // namespace

void settleOpenMpWait(char** argv) {
    const bool restarted = startedHere();
    // Nothing the program starts later inherits the mark.
    unsetenv(kRestartedVariable);
    if (isSet(kWaitPolicyVariable) || isSet(kSpinCountVariable)) {
        g_inForce.source = restarted ? OpenMpWait::Program : OpenMpWait::User;
        for (const auto& [name, valid] : {std::pair(kWaitPolicyVariable, validWaitPolicy),
                                          std::pair(kSpinCountVariable, validSpinCount)})
            if (isSet(name)) addSetting(valid(std::getenv(name)) ? g_inForce.setting : g_inForce.ignored, name);
        if (!g_inForce.setting.empty()) return;
        // Nothing the user set is in force; the user's choice still stands over the program's.
        g_inForce.source = OpenMpWait::Default;
    }
    g_inForce.setting = std::string(kOwnVariable) + "=" + kOwnValue;
    if (!g_inForce.ignored.empty()) return;
    if (restarted) {
        g_inForce.failure = "the new run came without it";
        g_inForce.startFailed = true;
        return;
    }
    g_inForce.startFailed = startAgain(argv, g_inForce.failure);
}

OpenMpWait openMpWaitInForce() { return g_inForce; }

}  // namespace PELK
