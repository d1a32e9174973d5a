// The edit lock: what it takes for each kind of path, that it is the lock a
// host takes by hand, and that it follows a file that a save replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/EditLock.h"
#include "platform/FileSystem.h"
#include "support/TestFiles.h"

namespace {

using protoreg::platform::EditLock;
using protoreg::testing::Exists;
using protoreg::testing::ReadFile;
using protoreg::testing::RunUnprivileged;
using protoreg::testing::StatOf;
using protoreg::testing::TempDir;
using protoreg::testing::WriteFile;
using Outcome = EditLock::Outcome;

constexpr std::chrono::milliseconds kNoWait{0};

// Whether another open file description could take the edit lock on `path`
// right now.
bool LockIsFree(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool free = fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK;
    ::close(fd);
    return free;
}

struct AcquireCase {
    const char* name;
    const char* path;  // in the test's directory
    bool create;
    Outcome outcome;
    int error;  // for Failed
    bool created;
};

TEST(EditLockPosixTest, TakesTheLockOnWhatThePathNames) {
    const AcquireCase cases[] = {
        {"an existing file", "file", false, Outcome::Locked, 0, false},
        {"an existing file, with create", "file", true, Outcome::Locked, 0, false},
        {"a link to the file", "link", false, Outcome::Locked, 0, false},
        {"a missing file", "missing", false, Outcome::Missing, 0, false},
        {"a missing file, created", "missing", true, Outcome::Locked, 0, true},
        {"a dangling link, its target created", "dangling", true, Outcome::Locked, 0, false},
        {"a directory", "dir", true, Outcome::NotRegular, 0, false},
        {"a FIFO", "fifo", false, Outcome::NotRegular, 0, false},
        {"in a missing directory", "absent/file", true, Outcome::Failed, ENOENT, false},
        {"below a file", "file/file", true, Outcome::Failed, ENOTDIR, false},
    };
    for (const AcquireCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "file", "[General]\n");
        ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
        ASSERT_EQ(::symlink("target", (dir / "dangling").c_str()), 0);
        ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0755), 0);
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
        const std::string path = dir / c.path;
        const EditLock lock = EditLock::Acquire(path.c_str(), kNoWait, c.create);
        EXPECT_EQ(lock.outcome(), c.outcome);
        EXPECT_EQ(lock.Created(), c.created);
        if (c.outcome == Outcome::Failed) {
            EXPECT_EQ(lock.error(), c.error);
        }
        if (c.outcome == Outcome::Locked) {
            EXPECT_FALSE(LockIsFree(path));
        }
        if (c.create && c.outcome == Outcome::Locked && std::string(c.path) != "file") {
            EXPECT_EQ(ReadFile(path), "") << "a missing file is created empty";
        }
        EXPECT_EQ(Exists(dir / "missing"), c.created && std::string(c.path) == "missing");
    }
}

// Only one holder at a time, through any of the file's names; the lock goes
// with the last holder.
TEST(EditLockPosixTest, OneHolderAtATimeThroughAnyName) {
    TempDir dir;
    WriteFile(dir / "a", "x");
    ASSERT_EQ(::link((dir / "a").c_str(), (dir / "b").c_str()), 0);
    {
        const EditLock first = EditLock::Acquire((dir / "a").c_str(), kNoWait, false);
        ASSERT_EQ(first.outcome(), Outcome::Locked);
        const EditLock second = EditLock::Acquire((dir / "b").c_str(), kNoWait, false);
        EXPECT_EQ(second.outcome(), Outcome::Busy);
        EditLock moved = EditLock::Acquire((dir / "a").c_str(), kNoWait, false);
        EXPECT_EQ(moved.outcome(), Outcome::Busy);
    }
    EXPECT_TRUE(LockIsFree(dir / "a"));
    EXPECT_EQ(EditLock::Acquire((dir / "b").c_str(), kNoWait, false).outcome(), Outcome::Locked);
}

// A file that cannot be written cannot be locked: a reader never holds an
// edit lock.
TEST(EditLockPosixTest, NeedsTheRightToWriteTheFile) {
    TempDir dir;
    const std::string path = dir / "file";
    WriteFile(path, "x");
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(RunUnprivileged([&] {
                  const EditLock lock = EditLock::Acquire(path.c_str(), kNoWait, false);
                  const bool refused = lock.outcome() == Outcome::Failed && lock.error() == EACCES;
                  std::exit(refused || ::geteuid() == 0 ? 0 : 1);
              }),
              0);
    EXPECT_TRUE(LockIsFree(path));
}

// A lock taken while another edit replaced the file is on a file that has
// gone; the lock then goes to the file the name names now. And a lock that
// covers the new file of a replace holds it from before it takes the name.
TEST(EditLockPosixTest, FollowsTheFileThatReplacedTheLockedOne) {
    TempDir dir;
    const std::string path = dir / "settings.ini";
    WriteFile(path, "old");
    EditLock holder = EditLock::Acquire(path.c_str(), kNoWait, false);
    ASSERT_EQ(holder.outcome(), Outcome::Locked);
    Outcome waiter = Outcome::Failed;
    std::thread waiting([&] {
        waiter = EditLock::Acquire(path.c_str(), std::chrono::seconds(60), false).outcome();
    });
    const std::string next = dir / "next";
    WriteFile(next, "new");
    const int fd = ::open(next.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_TRUE(holder.Cover(fd));
    ::close(fd);
    ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    EXPECT_FALSE(LockIsFree(path)) << "the new file appeared unlocked";
    holder = EditLock::Acquire((dir / "other").c_str(), kNoWait, true);  // lets both go
    waiting.join();
    EXPECT_EQ(waiter, Outcome::Locked);
}

// A save under an edit lock writes only the file the lock is on: where the
// path was resolved to another file in between, the lock is refused. The
// edit lock and a save's own lock are on different bytes: an edit that holds
// one can save.
TEST(EditLockPosixTest, ASaveUnderTheLockWritesOnlyTheLockedFile) {
    TempDir dir;
    WriteFile(dir / "locked", "[General]\n");
    WriteFile(dir / "other", "[General]\n");
    EditLock lock = EditLock::Acquire((dir / "locked").c_str(), kNoWait, false);
    ASSERT_EQ(lock.outcome(), Outcome::Locked);
    {
        protoreg::platform::FileSnapshot other =
            protoreg::platform::FileSnapshot::Open((dir / "other").c_str(), 0);
        EXPECT_FALSE(other.ReplaceUnder(lock));
    }
    protoreg::platform::FileSnapshot locked =
        protoreg::platform::FileSnapshot::Open((dir / "locked").c_str(), 0);
    ASSERT_FALSE(locked.Busy());
    ASSERT_TRUE(locked.ReplaceUnder(lock));
    ASSERT_TRUE(locked.Replace("[General]\nAdditionalTypes=A\n"));
    EXPECT_EQ(ReadFile(dir / "locked"), "[General]\nAdditionalTypes=A\n");
}

}  // namespace
