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
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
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

// A write that fails after an in-place rewrite began (a copy-on-write file
// system out of room, a disk error) leaves no mix: the old bytes are put
// back and the file has its old length, and the failure names its cause.
// Where even that fails, the snapshot says the file may be mixed.
TEST_F(FileSystemPosixTest, AnInPlaceWriteThatFailsPartWayPutsTheOldBytesBack) {
    static std::size_t gWritesLeft = 0;  // pwrite calls that work before the failure
    static bool gRestoreFails = false;   // and whether the ones after it fail too
    const std::string head = "[General]\nAdditionalTypes=A\n";
    const std::string old = head + std::string(5000, ';') + "\n[Last]\nKey=kept\n";
    const struct {
        const char* name;
        std::string newHead;  // in place of `head`
        std::size_t writesBefore;
        bool restoreFails;
    } cases[] = {
        {"a file that grows, after part of it", "[General]\nAdditionalTypes=A,Much,Longer\n", 1,
         false},
        {"a file that shrinks, at the first write", "[General]\nAdditionalTypes=\n", 0, false},
        {"a file that keeps its size", "[General]\nAdditionalTypes=B\n", 0, false},
        {"when the old bytes cannot be put back either", "[General]\nAdditionalTypes=A,B,C\n", 1,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, old);
        const std::string other = dir / "other-name.ini";
        ::unlink(other.c_str());
        ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);  // in place
        gWritesLeft = c.writesBefore;
        gRestoreFails = c.restoreFails;
        ScopedPosixCalls scoped(With([](PosixCalls& calls) {
            // Writes at most 64 bytes at a time, so that a failure can come
            // part-way through.
            calls.pwrite = [](int fd, const void* data, std::size_t size, off_t offset) -> ssize_t {
                if (gWritesLeft == 0) {
                    if (gRestoreFails) {
                        errno = EIO;
                        return -1;
                    }
                    gWritesLeft = ~std::size_t{0};
                    errno = ENOSPC;
                    return -1;
                }
                --gWritesLeft;
                return ::pwrite(fd, data, std::min<std::size_t>(size, 64), offset);
            };
        }));
        FileSnapshot snapshot = FileSnapshot::Open(file.c_str());
        EXPECT_FALSE(snapshot.Replace({c.newHead, Piece::OfOldFile(head.size())}));
        EXPECT_EQ(snapshot.problem().kind, protoreg::platform::FileProblem::Kind::System);
        EXPECT_EQ(snapshot.problem().error, c.restoreFails ? EIO : ENOSPC);
        EXPECT_EQ(snapshot.problem().damaged, c.restoreFails);
        if (!c.restoreFails) {
            EXPECT_EQ(ReadFile(file), old);
        }
        EXPECT_EQ(ListDirectory(dir.path()), (Names{"other-name.ini", "settings.ini"}));
    }
}

// An in-place rewrite writes from the first byte that differs: a save that
// changes only the end of a file leaves the bytes before it alone.
TEST_F(FileSystemPosixTest, AnInPlaceRewriteWritesOnlyFromTheFirstChange) {
    static off_t gFirstOffset = -1;
    const std::string old =
        "[Other]\n" + std::string(10000, ';') + "\n[General]\nAdditionalTypes=A\n";
    WriteFile(file, old);
    ASSERT_EQ(::link(file.c_str(), (dir / "other-name.ini").c_str()), 0);
    gFirstOffset = -1;
    ScopedPosixCalls scoped(With([](PosixCalls& calls) {
        calls.pwrite = [](int fd, const void* data, std::size_t size, off_t offset) {
            if (gFirstOffset < 0 || offset < gFirstOffset) {
                gFirstOffset = offset;
            }
            return ::pwrite(fd, data, size, offset);
        };
    }));
    const std::string changed = old.substr(0, old.size() - 2) + "B\n";
    ASSERT_TRUE(OpenAndReplace(file, changed));
    EXPECT_EQ(ReadFile(file), changed);
    EXPECT_EQ(gFirstOffset, static_cast<off_t>(old.size() - 2));
}

// A save that would write past the process's file-size limit (ulimit -f) is
// refused before it writes anything, atomic or in place: no write is cut
// short at the limit, no SIGXFSZ kills the host, and the cause is EFBIG.
TEST_F(FileSystemPosixTest, AFileSizeLimitIsCheckedBeforeAnythingIsWritten) {
    const std::string old = "[General]\nAdditionalTypes=A\n" + std::string(10000, ';') + "\n";
    const std::string longer = "[General]\nAdditionalTypes=" + std::string(10000, 'B') + "\n";
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "in place" : "atomic");
        WriteFile(file, old);
        const std::string other = dir / "other-name.ini";
        ::unlink(other.c_str());
        if (linked) {
            ASSERT_EQ(::link(file.c_str(), other.c_str()), 0);
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit limit{15000, 15000};
            ::signal(SIGXFSZ, SIG_DFL);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(10);
            }
            FileSnapshot snapshot = FileSnapshot::Open(file.c_str());
            if (snapshot.Replace({longer, Piece::OfOldFile(old.find(';'))})) {
                ::_exit(1);
            }
            ::_exit(snapshot.problem().error == EFBIG ? 0 : 2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadFile(file), old);
        EXPECT_EQ(ListDirectory(dir.path()),
                  linked ? (Names{"other-name.ini", "settings.ini"}) : Names{"settings.ini"});
    }
}

// The path of a program, looked for in the system's directories too.
std::string FindProgram(const std::string& name) {
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return std::string();
}

bool KernelHas(const std::string& fileSystem) {
    const std::string known = ReadFile("/proc/filesystems");
    return known.find("\t" + fileSystem + "\n") != std::string::npos;
}

// A real copy-on-write file system: a btrfs image on a loop device, with a
// 21 MB hard-linked file (saved in place) and a few MB free. There a
// reservation does not cover an overwrite, which needs as much free space
// again: a save with too little of it is refused before any old byte
// changes (ENOSPC); one with enough is made in place.
TEST_F(FileSystemPosixTest, AnInPlaceSaveOnACopyOnWriteFileSystemNeedsRoomForTheOverwrite) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making and mounting a btrfs image needs root";
    }
    if (!KernelHas("btrfs")) {
        GTEST_SKIP() << "this kernel has no btrfs";
    }
    const std::string mkfs = FindProgram("mkfs.btrfs");
    const std::string mount = FindProgram("mount");
    if (mkfs.empty() || mount.empty()) {
        GTEST_SKIP() << "mkfs.btrfs (btrfs-progs) or mount is not installed";
    }
    const std::string image = dir / "btrfs.img";
    const std::string mountPoint = dir / "cow";
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{256} << 20), 0);
        ::close(fd);
    }
    if (std::system((mkfs + " -q -f " + image + " >/dev/null 2>&1").c_str()) != 0 ||
        std::system((mount + " -o loop " + image + " " + mountPoint + " 2>/dev/null").c_str()) !=
            0) {
        GTEST_SKIP() << "cannot make and mount a btrfs image here (no loop device?)";
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    const std::string target = mountPoint + "/settings.ini";
    std::string old = "[General]\nAdditionalTypes=A\n[Keys]\n";
    for (int i = 0; old.size() < (std::size_t{21} << 20); ++i) {
        old += "Key" + std::to_string(i) + "=some value of this key\n";
    }
    WriteFile(target, old);
    ASSERT_EQ(::link(target.c_str(), (mountPoint + "/second-name.ini").c_str()), 0);
    ::sync();
    const std::string filler = mountPoint + "/filler";
    const auto leaveFree = [&](std::uint64_t bytes) {
        ::unlink(filler.c_str());
        ::sync();
        struct statvfs fs {};
        ASSERT_EQ(::statvfs(mountPoint.c_str(), &fs), 0);
        const std::uint64_t available = std::uint64_t{fs.f_bavail} * fs.f_bsize;
        ASSERT_GT(available, bytes);
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fallocate(fd, 0, 0, static_cast<off_t>(available - bytes)), 0);
        ::close(fd);
        ::sync();
    };
    const std::string newHead = "[General]\nAdditionalTypes=A,B\n";
    const protoreg::platform::Pieces pieces{newHead, Piece::OfOldFile(old.find("[Keys]"))};

    leaveFree(std::uint64_t{6} << 20);
    {
        FileSnapshot snapshot = FileSnapshot::Open(target.c_str());
        EXPECT_FALSE(snapshot.Replace(pieces));
        EXPECT_EQ(snapshot.problem().error, ENOSPC);
        EXPECT_FALSE(snapshot.problem().damaged);
    }
    EXPECT_TRUE(ReadFile(target) == old) << "the old file was changed";

    leaveFree(std::uint64_t{48} << 20);
    const ino_t inode = StatOf(target).st_ino;
    EXPECT_TRUE(OpenAndReplace(target, pieces));
    EXPECT_EQ(StatOf(target).st_ino, inode);
    EXPECT_TRUE(ReadFile(target) == newHead + old.substr(old.find("[Keys]")));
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
