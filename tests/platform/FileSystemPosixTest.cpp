// The POSIX durable replace: permission bits, symbolic links, injected faults,
// and permission checks made as an unprivileged user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/PosixCalls.h"
#include "support/TestFiles.h"

namespace {

using protoreg::platform::ActivePosixCalls;
using protoreg::platform::PosixCalls;
using protoreg::platform::ReadStatus;
using protoreg::platform::ReadWholeFile;
using protoreg::platform::RealPosixCalls;
using protoreg::platform::ReplaceFileDurably;
using protoreg::testing::Exists;
using protoreg::testing::ListDirectory;
using protoreg::testing::ReadFile;
using protoreg::testing::RunUnprivileged;
using protoreg::testing::StatOf;
using protoreg::testing::TempDir;
using protoreg::testing::WriteFile;

using Names = std::vector<std::string>;

// Installs replacement system calls for one test and restores the real ones.
class ScopedPosixCalls {
  public:
    explicit ScopedPosixCalls(const PosixCalls& calls) { ActivePosixCalls() = calls; }
    ~ScopedPosixCalls() { ActivePosixCalls() = RealPosixCalls(); }
    ScopedPosixCalls(const ScopedPosixCalls&) = delete;
    ScopedPosixCalls& operator=(const ScopedPosixCalls&) = delete;
};

class FileSystemPosixTest : public ::testing::Test {
  protected:
    TempDir dir;
    const std::string file = dir / "settings.ini";
};

TEST_F(FileSystemPosixTest, ReadsNothingButRegularFiles) {
    WriteFile(dir / "plain", "x");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
    const std::pair<std::string, ReadStatus> cases[] = {
        {dir / "plain/settings.ini", ReadStatus::Missing},
        // Must not block waiting for a writer.
        {dir / "fifo", ReadStatus::Unreadable},
        {"/dev/null", ReadStatus::Unreadable},
    };
    for (const auto& [path, status] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ReadWholeFile(path.c_str()).status, status);
    }
}

TEST_F(FileSystemPosixTest, AFileWithoutReadPermissionIsUnreadable) {
    WriteFile(file, "secret");
    ::chmod(file.c_str(), 0200);
    EXPECT_EQ(RunUnprivileged([&] {
                  ::_exit(ReadWholeFile(file.c_str()).status == ReadStatus::Unreadable ? 0 : 1);
              }),
              0);
}

TEST_F(FileSystemPosixTest, ReplacesAFileAndKeepsItsPermissionBits) {
    WriteFile(file, "old");
    ::chmod(file.c_str(), 0640);
    const ino_t before = StatOf(file).st_ino;
    ASSERT_TRUE(ReplaceFileDurably(file.c_str(), "new contents"));
    EXPECT_EQ(ReadFile(file), "new contents");
    EXPECT_EQ(StatOf(file).st_mode & 07777, 0640u);
    EXPECT_NE(StatOf(file).st_ino, before) << "expected a new file renamed into place";
    EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
}

TEST_F(FileSystemPosixTest, CreatesAMissingFileAsTheUmaskSays) {
    ASSERT_TRUE(ReplaceFileDurably(file.c_str(), "fresh"));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(StatOf(file).st_mode & 0777, 0666u & ~mask);
    EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
}

TEST_F(FileSystemPosixTest, FollowsSymbolicLinks) {
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((dir / "links").c_str(), 0777), 0);
    WriteFile(dir / "real/target.ini", "old");
    // Relative links resolve against the link's own directory, not ours.
    ASSERT_EQ(::symlink("../real/target.ini", (dir / "links/relative").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "links/relative").c_str(), (dir / "links/chain").c_str()), 0);
    ASSERT_EQ(::symlink("../real/new.ini", (dir / "links/dangling").c_str()), 0);

    ASSERT_TRUE(ReplaceFileDurably((dir / "links/chain").c_str(), "via chain"));
    EXPECT_EQ(ReadFile(dir / "real/target.ini"), "via chain");
    ASSERT_TRUE(ReplaceFileDurably((dir / "links/dangling").c_str(), "created"));
    EXPECT_EQ(ReadFile(dir / "real/new.ini"), "created");

    struct stat st {};
    ASSERT_EQ(::lstat((dir / "links/relative").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link must stay a link";
    EXPECT_EQ(ListDirectory(dir / "links"), (Names{"chain", "dangling", "relative"}));
    EXPECT_EQ(ListDirectory(dir / "real"), (Names{"new.ini", "target.ini"}));
}

TEST_F(FileSystemPosixTest, RefusesALinkLoop) {
    ASSERT_EQ(::symlink("b", (dir / "a").c_str()), 0);
    ASSERT_EQ(::symlink("a", (dir / "b").c_str()), 0);
    EXPECT_FALSE(ReplaceFileDurably((dir / "a").c_str(), "x"));
    EXPECT_EQ(ListDirectory(dir.path()), (Names{"a", "b"}));
}

TEST_F(FileSystemPosixTest, CopesWithShortWrites) {
    PosixCalls calls = RealPosixCalls();
    calls.write = [](int fd, const void* data, std::size_t size) {
        return ::write(fd, data, size < 3 ? size : 3);
    };
    ScopedPosixCalls scoped(calls);
    ASSERT_TRUE(ReplaceFileDurably(file.c_str(), "written three bytes at a time"));
    EXPECT_EQ(ReadFile(file), "written three bytes at a time");
}

struct FaultCase {
    const char* name;
    PosixCalls calls;
};

TEST_F(FileSystemPosixTest, AFailedStepLeavesTheOldFileAndNoTemporary) {
    const auto fault = [](auto change) {
        PosixCalls calls = RealPosixCalls();
        change(calls);
        return calls;
    };
    const FaultCase cases[] = {
        {"write fails", fault([](PosixCalls& c) {
             c.write = [](int, const void*, std::size_t) -> ssize_t {
                 errno = ENOSPC;
                 return -1;
             };
         })},
        {"fsync fails", fault([](PosixCalls& c) {
             c.fsync = [](int) {
                 errno = EIO;
                 return -1;
             };
         })},
        {"rename fails", fault([](PosixCalls& c) {
             c.rename = [](const char*, const char*) {
                 errno = EIO;
                 return -1;
             };
         })},
        {"temporary file cannot be created", fault([](PosixCalls& c) {
             c.open = [](const char* path, int flags, mode_t mode) {
                 if ((flags & O_CREAT) != 0) {
                     errno = ENOSPC;
                     return -1;
                 }
                 return ::open(path, flags, mode);
             };
         })},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, "old contents");
        {
            ScopedPosixCalls scoped(c.calls);
            EXPECT_FALSE(ReplaceFileDurably(file.c_str(), "new contents"));
        }
        EXPECT_EQ(ReadFile(file), "old contents");
        EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
    }
}

TEST_F(FileSystemPosixTest, RewritesInPlaceOnlyWhereTheAtomicWayIsRefused) {
    const auto refuseTemporary = [](const char* path, int flags, mode_t mode) {
        if ((flags & O_CREAT) != 0) {
            errno = EACCES;
            return -1;
        }
        return ::open(path, flags, mode);
    };
    const auto busyRename = [](const char*, const char*) {
        errno = EBUSY;
        return -1;
    };
    PosixCalls noTemporary = RealPosixCalls();
    noTemporary.open = refuseTemporary;
    PosixCalls bindMounted = RealPosixCalls();
    bindMounted.rename = busyRename;
    const FaultCase cases[] = {{"directory refuses a new file", noTemporary},
                               {"file cannot be renamed over", bindMounted}};
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, "a longer old content");
        const ino_t before = StatOf(file).st_ino;
        {
            ScopedPosixCalls scoped(c.calls);
            EXPECT_TRUE(ReplaceFileDurably(file.c_str(), "short"));
        }
        EXPECT_EQ(ReadFile(file), "short");
        EXPECT_EQ(StatOf(file).st_ino, before);
        EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
        // Nothing to rewrite in place: the file does not exist yet.
        ::unlink(file.c_str());
        ScopedPosixCalls scoped(c.calls);
        EXPECT_FALSE(ReplaceFileDurably(file.c_str(), "short"));
        EXPECT_FALSE(Exists(file));
    }
}

struct PermissionCase {
    const char* name;
    mode_t fileMode;
    mode_t dirMode;
    bool saved;
};

TEST_F(FileSystemPosixTest, HonoursPermissionsAsAnUnprivilegedUser) {
    const PermissionCase cases[] = {
        {"read-only file in a writable directory", 0444, 0777, false},
        {"writable file in a read-only directory: rewritten in place", 0666, 0555, true},
        {"read-only file in a read-only directory", 0444, 0555, false},
        {"writable file in a writable directory", 0666, 0777, true},
    };
    for (const PermissionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const std::string target = scratch / "settings.ini";
        WriteFile(target, "old contents");
        ASSERT_EQ(::chmod(target.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(scratch.path().c_str(), c.dirMode), 0);
        const int status = RunUnprivileged(
            [&] { ::_exit(ReplaceFileDurably(target.c_str(), "new contents") ? 0 : 1); });
        ::chmod(scratch.path().c_str(), 0777);
        EXPECT_EQ(status, c.saved ? 0 : 1);
        EXPECT_EQ(ReadFile(target), c.saved ? "new contents" : "old contents");
        EXPECT_EQ(StatOf(target).st_mode & 07777, c.fileMode);
        EXPECT_EQ(ListDirectory(scratch.path()), Names{"settings.ini"});
    }
}

TEST_F(FileSystemPosixTest, KeepsOwnerAndGroupWhenRunAsRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root may give a file to another owner";
    }
    WriteFile(file, "old");
    ASSERT_EQ(::chown(file.c_str(), protoreg::testing::UnprivilegedUid(),
                      protoreg::testing::UnprivilegedGid()),
              0);
    ASSERT_TRUE(ReplaceFileDurably(file.c_str(), "new"));
    EXPECT_EQ(StatOf(file).st_uid, protoreg::testing::UnprivilegedUid());
    EXPECT_EQ(StatOf(file).st_gid, protoreg::testing::UnprivilegedGid());
}

}  // namespace
