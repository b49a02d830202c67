#include "platform/util/FolderLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <vector>

#include "support/LogCapture.h"
#include "support/TestSupport.h"

using PELK::FolderLock;
using vantrel_test::TempDir;

TEST(FolderLock, OneHolderAtATime) {
    TempDir dir("lock");
    FolderLock first, second;
    ASSERT_TRUE(first.tryLock(dir.str()));
    EXPECT_FALSE(second.tryLock(dir.str()));
    EXPECT_TRUE(second.busy);
    first.unlock();
    EXPECT_TRUE(second.tryLock(dir.str()));

    FolderLock nowhere;
    EXPECT_FALSE(nowhere.tryLock((dir / "missing").string()));
    EXPECT_FALSE(nowhere.busy);
    EXPECT_FALSE(nowhere.error.empty());
}

// A holder that dies without unlocking does not leave the folder locked.
TEST(FolderLock, ReleasedWhenTheHolderIsKilled) {
    TempDir dir("lock-kill");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FolderLock lock;
        if (lock.tryLock(dir.str())) raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    FolderLock after;
    EXPECT_TRUE(after.tryLock(dir.str()));
}

// A link or a pipe at the lock file's name is not followed: it is replaced by a file of the
// folder's own, named in one WARNING, and nothing outside the folder is created or written. A
// folder at that name is not removed: the lock is refused.
TEST(FolderLock, ALinkAtTheLockFileIsReplacedNotFollowed) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const fs::path& lockFile, const fs::path& outside)> leave;
        bool locks;
    };
    const std::vector<Case> cases = {
        {"a dangling link",
         [](const fs::path& lock, const fs::path& outside) { fs::create_symlink(outside / "made", lock); }, true},
        {"a link to a file outside",
         [](const fs::path& lock, const fs::path& outside) {
             vantrel_test::writeFile(outside / "made", "theirs");
             fs::create_symlink(outside / "made", lock);
         },
         true},
        {"a link to a folder outside",
         [](const fs::path& lock, const fs::path& outside) { fs::create_directory_symlink(outside, lock); }, true},
        {"a pipe", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0); }, true},
        {"a folder", [](const fs::path& lock, const fs::path&) { vantrel_test::writeFile(lock / "inside", "x"); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir top("lock-link");
        const fs::path folder = top / "out", outside = top / "outside";
        fs::create_directories(folder);
        fs::create_directories(outside);
        const fs::path lockFile = folder / FolderLock::kLockFileName;
        c.leave(lockFile, outside);
        const bool hadTarget = fs::exists(outside / "made");

        vantrel_test::LogCapture log;
        FolderLock lock;
        EXPECT_EQ(lock.tryLock(folder.string()), c.locks);
        if (c.locks) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lockFile)));
            EXPECT_TRUE(log.hasAll(google::GLOG_WARNING, {"not followed", lockFile.string()}));
            // Held: a second holder is kept out through the file that replaced the link.
            FolderLock second;
            EXPECT_FALSE(second.tryLock(folder.string()));
            EXPECT_TRUE(second.busy);
        } else {
            EXPECT_FALSE(lock.busy);
            EXPECT_NE(lock.error.find(lockFile.string()), std::string::npos);
            EXPECT_TRUE(fs::exists(lockFile / "inside"));
        }
        EXPECT_EQ(fs::exists(outside / "made"), hadTarget);
        if (hadTarget) {
            EXPECT_EQ(vantrel_test::readFile(outside / "made"), "theirs");
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), hadTarget ? 1 : 0);
    }
}
