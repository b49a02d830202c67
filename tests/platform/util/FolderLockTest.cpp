#include "platform/util/FolderLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
