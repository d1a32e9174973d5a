// The temporary file of a save: what a dead saver left is removed, a live
// saver's waited for, another user's never touched, and only a name that is
// still the save's own is renamed.
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/PosixFileTesting.h"
#include "support/FileContents.h"

namespace protoreg::testing {
namespace {

// Whatever holds the temporary's fixed name, a save goes through; only what
// a dead saver of the file left is removed, and nothing else is touched.
TEST_F(FileSystemPosixTest, ASaveGoesThroughWhateverHoldsTheTemporaryName) {
    const std::string fixed = dir / ".settings.ini.protoreg-tmp";
    const struct {
        const char* name;
        std::function<void()> make;
        bool removed;
    } cases[] = {
        {"what a dead saver left", [&] { WriteFile(fixed, "half a save"); }, true},
        {"a link", [&] { ASSERT_EQ(::symlink("/etc/passwd", fixed.c_str()), 0); }, false},
        {"a directory", [&] { ASSERT_EQ(::mkdir(fixed.c_str(), 0755), 0); }, false},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(fixed.c_str(), 0644), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, "old");
        c.make();
        ASSERT_TRUE(OpenAndReplace(file, "new"));
        EXPECT_EQ(ReadFile(file), "new");
        EXPECT_EQ(ListDirectory(dir.path()),
                  c.removed ? Names{"settings.ini"}
                            : (Names{".settings.ini.protoreg-tmp", "settings.ini"}));
        ::unlink(fixed.c_str());
        ::rmdir(fixed.c_str());
    }
}

// A live saver's temporary (its lock held) is never touched: the next save
// waits for it to finish.
TEST_F(FileSystemPosixTest, ASaveWaitsForALiveSaver) {
    WriteFile(file, "old");
    const std::string live = dir / ".settings.ini.protoreg-tmp";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(live.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(fd, "live", 4) != 4) {
            ::_exit(2);
        }
        ::write(ready[1], "x", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The other save must have waited: our file is still here, whole.
        const bool untouched = ReadFile(live) == "live";
        ::unlink(live.c_str());
        ::_exit(untouched ? 0 : 1);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_TRUE(OpenAndReplace(file, "new"));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
}

// Runs `body` in a child process as the unprivileged user, and keeps it
// there until the returned function is called (which ends it).
std::function<void()> HoldAsUnprivileged(const std::function<void()>& body) {
    int ready[2];
    int done[2];
    if (::pipe(ready) != 0 || ::pipe(done) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return [] {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (!protoreg::testing::BecomeUnprivileged()) {
            ::_exit(2);
        }
        body();
        ::write(ready[1], "x", 1);
        char byte = 0;
        ::read(done[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the unprivileged child did not get ready";
    return [=] {
        ::write(done[1], "x", 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        for (const int fd : {ready[0], ready[1], done[0], done[1]}) {
            ::close(fd);
        }
    };
}

// Another user's live temporary, which we cannot open, is neither removed
// nor waited for; a save as root gets through whatever another user holds
// under the temporary's name, and touches none of it.
TEST_F(FileSystemPosixTest, AnotherUsersTemporaryIsNeitherRemovedNorWaitedFor) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as two users";
    }
    const std::string fixed = dir / ".settings.ini.protoreg-tmp";
    const struct {
        const char* name;
        mode_t dirMode;
        bool rootHoldsTheName;  // else the unprivileged user does
        std::function<void()> hold;
    } cases[] = {
        {"root's live temporary, saved by another user", 0777, true,
         [&] {
             WriteFile(fixed, "live");
             ASSERT_EQ(::chmod(fixed.c_str(), 0600), 0);
         }},
        {"a stranger's locked file, saved by root", 01777, false,
         [&] {
             const int fd = ::open(fixed.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
             if (fd < 0 || ::write(fd, "live", 4) != 4 || ::flock(fd, LOCK_EX) != 0) {
                 ::_exit(3);
             }
         }},
        {"a stranger's directory, saved by root", 01777, false,
         [&] {
             if (::mkdir(fixed.c_str(), 0700) != 0) {
                 ::_exit(3);
             }
         }},
        {"a stranger's unlocked file, saved by root", 01777, false,
         [&] {
             const int fd = ::open(fixed.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
             if (fd < 0 || ::write(fd, "live", 4) != 4) {
                 ::_exit(3);
             }
             ::close(fd);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(dir.path().c_str(), c.dirMode), 0);
        WriteFile(file, "old contents");
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
        int lockHolder = -1;
        std::function<void()> release = [] {};
        if (c.rootHoldsTheName) {
            c.hold();
            lockHolder = ::open(fixed.c_str(), O_RDONLY);
            ASSERT_EQ(::flock(lockHolder, LOCK_EX | LOCK_NB), 0);
        } else {
            release = HoldAsUnprivileged(c.hold);
        }
        const struct stat heldBefore = StatOf(fixed);
        const int status =
            c.rootHoldsTheName
                ? RunUnprivileged([&] { ::_exit(OpenAndReplace(file, "new contents") ? 0 : 1); })
                : (OpenAndReplace(file, "new contents") ? 0 : 1);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(ReadFile(file), "new contents");
        const struct stat heldAfter = StatOf(fixed);
        EXPECT_EQ(heldAfter.st_ino, heldBefore.st_ino);
        if (S_ISREG(heldAfter.st_mode)) {
            EXPECT_EQ(ReadFile(fixed), "live");
        }
        EXPECT_EQ(ListDirectory(dir.path()), (Names{".settings.ini.protoreg-tmp", "settings.ini"}));
        release();
        if (lockHolder >= 0) {
            ::close(lockHolder);
        }
        ::unlink(fixed.c_str());
        ::rmdir(fixed.c_str());
    }
    ::chmod(dir.path().c_str(), 0777);
}

// A temporary whose name is given to another file before the rename is not
// renamed over the settings file: only a name proved to be our own file is.
TEST_F(FileSystemPosixTest, RenamesOnlyATemporaryThatIsStillItsOwn) {
    static std::string gDir;
    gDir = dir.path();
    WriteFile(file, "old");
    ScopedPosixCalls scoped(With([](PosixCalls& calls) {
        calls.beforeRename = [] {
            WriteFile(gDir + "/impostor", "not the save");
            ASSERT_EQ(::rename((gDir + "/impostor").c_str(),
                               (gDir + "/.settings.ini.protoreg-tmp").c_str()),
                      0);
        };
    }));
    EXPECT_FALSE(OpenAndReplace(file, "new"));
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_EQ(ReadFile(dir / ".settings.ini.protoreg-tmp"), "not the save");
}

// A directory that keeps every name made in it (append-only: chattr +a)
// lets a save make its temporary but neither rename nor remove it. Saves go
// in place there, and leave at most the one temporary of the first save,
// which holds nothing: never one per save. Also where the temporary's name
// is taken, which would send a save to an unnamed temporary named only for
// its rename.
TEST_F(FileSystemPosixTest, AnAppendOnlyDirectoryCollectsNoTemporaries) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "setting a directory append-only needs root";
    }
    for (const bool nameTaken : {false, true}) {
        SCOPED_TRACE(nameTaken ? "the temporary's name taken by a directory" : "the usual name");
        TempDir keeping;
        const std::string target = keeping / "s.ini";
        WriteFile(target, "[General]\nAdditionalTypes=A\n");
        if (nameTaken) {
            ASSERT_EQ(::mkdir((keeping / ".s.ini.protoreg-tmp").c_str(), 0755), 0);
        }
        const int fd = ::open(keeping.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        int flags = 0;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
            ::close(fd);
            GTEST_SKIP() << "this file system has no file flags: " << std::strerror(errno);
        }
        flags |= FS_APPEND_FL;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
            ::close(fd);
            GTEST_SKIP() << "cannot make a directory append-only here: " << std::strerror(errno);
        }
        std::string last;
        for (int save = 0; save < 5; ++save) {
            last = "[General]\nAdditionalTypes=A,T" + std::to_string(save) + "\n";
            EXPECT_TRUE(OpenAndReplace(target, last));
        }
        EXPECT_EQ(ReadFile(target), last);
        std::vector<std::string> left;
        for (const std::string& name : ListDirectory(keeping.path())) {
            if (name != "s.ini" && !(nameTaken && name == ".s.ini.protoreg-tmp")) {
                left.push_back(name);
                EXPECT_EQ(StatOf(keeping / name).st_size, 0) << name << " holds contents";
            }
        }
        EXPECT_LE(left.size(), nameTaken ? 0u : 1u) << ::testing::PrintToString(left);
        // The directory must let go of its names for the TempDir to go.
        flags &= ~FS_APPEND_FL;
        EXPECT_EQ(::ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
        ::close(fd);
    }
}

}  // namespace
}  // namespace protoreg::testing
