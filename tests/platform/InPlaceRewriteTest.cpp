// Where a save writes: atomically by default, in place where a new file would
// lose or grant something or the directory refuses one; failed steps leave
// the old file; an in-place rewrite claims its space first; access rules and
// attributes are kept.
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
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

TEST_F(FileSystemPosixTest, CopesWithShortWrites) {
    ScopedPosixCalls scoped(With([](PosixCalls& c) {
        c.pwrite = [](int fd, const void* data, std::size_t size, off_t offset) {
            return ::pwrite(fd, data, size < 3 ? size : 3, offset);
        };
    }));
    ASSERT_TRUE(OpenAndReplace(file, "written three bytes at a time"));
    EXPECT_EQ(ReadFile(file), "written three bytes at a time");
}

TEST_F(FileSystemPosixTest, AFailedStepLeavesTheOldFileAndNoTemporary) {
    const FaultCase cases[] = {
        {"the file cannot be opened", With([](PosixCalls& c) {
             c.openat = [](int d, const char* name, int flags, mode_t mode) {
                 if (std::strcmp(name, "settings.ini") == 0) {
                     errno = EIO;
                     return -1;
                 }
                 return ::openat(d, name, flags, mode);
             };
         })},
        {"the read fails", With([](PosixCalls& c) {
             c.read = [](int, void*, std::size_t) -> ssize_t {
                 errno = EIO;
                 return -1;
             };
         })},
        {"write fails", With([](PosixCalls& c) {
             c.pwrite = [](int, const void*, std::size_t, off_t) -> ssize_t {
                 errno = ENOSPC;
                 return -1;
             };
         })},
        {"fsync fails", With([](PosixCalls& c) {
             c.fsync = [](int) {
                 errno = EIO;
                 return -1;
             };
         })},
        {"rename fails", With([](PosixCalls& c) { c.renameat = FailRename<EIO>; })},
        {"temporary file cannot be created",
         With([](PosixCalls& c) { c.openat = RefuseCreate<ENOSPC>; })},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, "old contents");
        {
            ScopedPosixCalls scoped(c.calls);
            EXPECT_FALSE(OpenAndReplace(file, "new contents"));
        }
        EXPECT_EQ(ReadFile(file), "old contents");
        EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
    }
}

// Where the atomic replace is refused for a reason an in-place write does
// not share, or would lose what the old file carries, the file is rewritten
// in place: same inode, new contents, no temporary left.
TEST_F(FileSystemPosixTest, RewritesInPlaceWhereTheAtomicWayIsRefused) {
    const FaultCase cases[] = {
        {"directory refuses a new file (EACCES)",
         With([](PosixCalls& c) { c.openat = RefuseCreate<EACCES>; })},
        {"directory refuses a new file (EPERM)",
         With([](PosixCalls& c) { c.openat = RefuseCreate<EPERM>; })},
        {"temporary name too long",
         With([](PosixCalls& c) { c.openat = RefuseCreate<ENAMETOOLONG>; })},
        {"a writable file bind-mounted into a read-only file system",
         With([](PosixCalls& c) { c.openat = RefuseCreate<EROFS>; })},
        {"bind-mounted file", With([](PosixCalls& c) { c.renameat = FailRename<EBUSY>; })},
        {"sticky directory refuses the rename",
         With([](PosixCalls& c) { c.renameat = FailRename<EPERM>; })},
        {"rename not allowed", With([](PosixCalls& c) { c.renameat = FailRename<EACCES>; })},
        {"access rules cannot be copied", With([](PosixCalls& c) {
             c.copyAccess = [](int, int) {
                 errno = ENOTSUP;
                 return -1;
             };
         })},
    };
    for (const FaultCase& c : cases) {
        for (const std::string newContents : {"short", "new contents longer than the old ones"}) {
            SCOPED_TRACE(std::string(c.name) + ", writing " + newContents);
            WriteFile(file, "a longer old content");
            const ino_t before = StatOf(file).st_ino;
            {
                ScopedPosixCalls scoped(c.calls);
                EXPECT_TRUE(OpenAndReplace(file, newContents));
            }
            EXPECT_EQ(ReadFile(file), newContents);
            EXPECT_EQ(StatOf(file).st_ino, before);
            EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
        }
        // Nothing to rewrite in place where the file does not exist yet.
        ::unlink(file.c_str());
        ScopedPosixCalls scoped(c.calls);
        static_cast<void>(OpenAndReplace(file, "short"));
        EXPECT_TRUE(!Exists(file) || ReadFile(file) == "short");
        EXPECT_EQ(ListDirectory(dir.path()).size(), Exists(file) ? 1u : 0u);
    }
}

TEST_F(FileSystemPosixTest, AFileNameTooLongForATemporaryIsRewrittenInPlace) {
    const std::string longName = dir / std::string(250, 'n');
    WriteFile(longName, "old");
    const ino_t before = StatOf(longName).st_ino;
    ASSERT_TRUE(OpenAndReplace(longName, "new"));
    EXPECT_EQ(ReadFile(longName), "new");
    EXPECT_EQ(StatOf(longName).st_ino, before);
    EXPECT_EQ(ListDirectory(dir.path()), Names{std::string(250, 'n')});
}

// Running out of space in the middle of an in-place rewrite must not cost a
// single old byte: the space for the new contents is claimed before anything
// is overwritten, or, where the file system cannot claim space ahead, the
// growth is written first.
TEST_F(FileSystemPosixTest, AnInPlaceRewriteThatRunsOutOfSpaceKeepsTheOldFile) {
    static off_t gRoom = 0;  // bytes the file may grow to
    const std::string old = "[General]\nAdditionalTypes=A\n[Last]\nKey=kept\n";
    const auto failBeyondRoom = [](int fd, const void* data, std::size_t size,
                                   off_t offset) -> ssize_t {
        if (offset + static_cast<off_t>(size) > gRoom) {
            errno = ENOSPC;
            return -1;
        }
        return ::pwrite(fd, data, size, offset);
    };
    const FaultCase cases[] = {
        {"space claimed ahead", With([](PosixCalls& c) {
             c.openat = RefuseCreate<EACCES>;
             c.reserve = [](int, off_t offset, off_t size) {
                 errno = offset + size > gRoom ? ENOSPC : 0;
                 return errno == 0 ? 0 : -1;
             };
         })},
        {"no claiming ahead", With([&](PosixCalls& c) {
             c.openat = RefuseCreate<EACCES>;
             c.reserve = [](int, off_t, off_t) {
                 errno = EOPNOTSUPP;
                 return -1;
             };
             c.pwrite = failBeyondRoom;
         })},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, old);
        gRoom = static_cast<off_t>(old.size()) + 4;
        ScopedPosixCalls scoped(c.calls);
        EXPECT_FALSE(OpenAndReplace(file, {"[General]\nAdditionalTypes=A,Much,Longer\n",
                                           Piece::OfOldFile(old.find("[Last]"))}));
        EXPECT_EQ(ReadFile(file), old);
        EXPECT_EQ(StatOf(file).st_size, static_cast<off_t>(old.size()));
    }
}

// The same on a real file system that is full: a tiny tmpfs. The space a
// sparse file's holes take once written counts too.
TEST_F(FileSystemPosixTest, AnInPlaceRewriteOnAFullFileSystemKeepsTheOldFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    const std::string mountPoint = dir / "small";
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    const std::string target = mountPoint + "/settings.ini";
    const std::string head = "[General]\nAdditionalTypes=A\n";
    const std::string tail = "\n[Last]\nKey=kept\n";
    const struct {
        const char* name;
        off_t hole;  // bytes of hole between the head and the tail
        std::size_t growth;
    } cases[] = {
        {"a file that grows", 0, 16384},
        {"a sparse file that keeps its size", 64 * 1024, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(mountPoint.c_str(), 0755);
        ::unlink((mountPoint + "/filler").c_str());
        {
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            ASSERT_GE(fd, 0);
            const std::string body = head + std::string(8192, ';');
            ASSERT_EQ(::pwrite(fd, body.data(), body.size(), 0), static_cast<ssize_t>(body.size()));
            const off_t tailAt = static_cast<off_t>(body.size()) + c.hole;
            ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), tailAt),
                      static_cast<ssize_t>(tail.size()));
            ::close(fd);
        }
        ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
        const std::string old = ReadFile(target);
        // Fill the rest of the file system.
        {
            const int fd = ::open((mountPoint + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            const std::string block(4096, 'x');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            ::close(fd);
        }
        // A read-only directory forces the in-place path.
        ASSERT_EQ(::chmod(mountPoint.c_str(), 0555), 0);
        const std::string longer =
            "[General]\nAdditionalTypes=B\nActiveTypes=" + std::string(c.growth, 'B') + "\n";
        const protoreg::platform::Pieces pieces{longer, Piece::OfOldFile(head.size())};
        const int status =
            RunUnprivileged([&] { ::_exit(OpenAndReplace(target, pieces) ? 0 : 1); });
        EXPECT_EQ(status, 1);
        EXPECT_EQ(ReadFile(target), old);
    }
}

TEST_F(FileSystemPosixTest, AHardLinkedFileIsRewrittenSoItsNamesStayOneFile) {
    const std::string other = dir / "other-name.ini";
    WriteFile(file, "old");
    ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
    ASSERT_TRUE(OpenAndReplace(file, "new"));
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(ReadFile(other), "new");
    EXPECT_EQ(StatOf(file).st_ino, StatOf(other).st_ino);
    EXPECT_EQ(ListDirectory(dir.path()), (Names{"other-name.ini", "settings.ini"}));
}

std::string AclText(const std::string& path) {
    acl_t acl = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr) {
        return "(none)";
    }
    char* text = ::acl_to_text(acl, nullptr);
    std::string result = text != nullptr ? text : "(error)";
    ::acl_free(text);
    ::acl_free(acl);
    return result;
}

TEST_F(FileSystemPosixTest, KeepsTheAclAndExtendedAttributes) {
    WriteFile(file, "old");
    acl_t acl = ::acl_from_text("u::rw,u:daemon:rw,g::r,m::rw,o::-");
    ASSERT_NE(acl, nullptr);
    const int set = ::acl_set_file(file.c_str(), ACL_TYPE_ACCESS, acl);
    ::acl_free(acl);
    if (set != 0 || ::setxattr(file.c_str(), "user.origin", "test", 4, 0) != 0) {
        GTEST_SKIP() << "this file system keeps no ACL or user attribute: " << std::strerror(errno);
    }
    const std::string aclBefore = AclText(file);
    const mode_t modeBefore = StatOf(file).st_mode & 07777;
    const ino_t inodeBefore = StatOf(file).st_ino;

    ASSERT_TRUE(OpenAndReplace(file, "new"));
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_NE(StatOf(file).st_ino, inodeBefore) << "expected the atomic replace";
    EXPECT_EQ(AclText(file), aclBefore);
    EXPECT_EQ(StatOf(file).st_mode & 07777, modeBefore);
    char value[16] = {};
    EXPECT_EQ(::getxattr(file.c_str(), "user.origin", value, sizeof value), 4);
    EXPECT_STREQ(value, "test");
    // The owning group may read, not write: the ACL's group entry, not its
    // mask, decides.
    EXPECT_EQ(RunUnprivileged([&] { ::_exit(::access(file.c_str(), W_OK) == 0 ? 1 : 0); }), 0);
}

// A directory's default ACL reaches a new file, but not a replaced one: its
// access after the save is what it was before.
TEST_F(FileSystemPosixTest, ADefaultAclOfTheDirectoryDoesNotWidenAccess) {
    WriteFile(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    acl_t acl = ::acl_from_text("u::rwx,u:daemon:rw,g::rwx,m::rwx,o::rx");
    ASSERT_NE(acl, nullptr);
    const int set = ::acl_set_file(dir.path().c_str(), ACL_TYPE_DEFAULT, acl);
    ::acl_free(acl);
    if (set != 0) {
        GTEST_SKIP() << "this file system keeps no ACL: " << std::strerror(errno);
    }
    const std::string before = AclText(file);
    ASSERT_TRUE(OpenAndReplace(file, "new"));
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(AclText(file), before);
    EXPECT_EQ(::acl_extended_file(file.c_str()), 0);
    EXPECT_EQ(StatOf(file).st_mode & 07777, 0664u);
}

// An extended attribute that the system says is not to be copied
// (xattr.conf's "skip") cannot be given to a new file: the file is written
// in place and keeps it.
TEST_F(FileSystemPosixTest, AnAttributeThatIsNotCopiedKeepsTheFileInPlace) {
    if (::attr_copy_action("user.Beagle.test", nullptr) != ATTR_ACTION_SKIP) {
        GTEST_SKIP() << "this system's xattr.conf does not skip user.Beagle.*";
    }
    WriteFile(file, "old");
    if (::setxattr(file.c_str(), "user.Beagle.test", "kept", 4, 0) != 0) {
        GTEST_SKIP() << "this file system keeps no user attribute: " << std::strerror(errno);
    }
    const ino_t before = StatOf(file).st_ino;
    ASSERT_TRUE(OpenAndReplace(file, "new"));
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(StatOf(file).st_ino, before);
    char value[8] = {};
    EXPECT_EQ(::getxattr(file.c_str(), "user.Beagle.test", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
}

}  // namespace
}  // namespace protoreg::testing
