// The POSIX file layer: the file replaced is the file read, access rules and
// links are kept, the in-place fallback claims its space first, temporaries
// never pile up, and permission checks made as an unprivileged user.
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

#include "platform/FileSystem.h"
#include "platform/PosixCalls.h"
#include "support/FileContents.h"
#include "support/TestFiles.h"

namespace {

using protoreg::platform::ActivePosixCalls;
using protoreg::platform::FileSnapshot;
using protoreg::platform::Piece;
using protoreg::platform::PosixCalls;
using protoreg::platform::ReadStatus;
using protoreg::platform::RealPosixCalls;
using protoreg::testing::Exists;
using protoreg::testing::ListDirectory;
using protoreg::testing::ReadFile;
using protoreg::testing::ReadWholeFile;
using protoreg::testing::RunUnprivileged;
using protoreg::testing::StatOf;
using protoreg::testing::TempDir;
using protoreg::testing::WriteFile;

using Names = std::vector<std::string>;

bool OpenAndReplace(const std::string& path, const protoreg::platform::Pieces& pieces) {
    return FileSnapshot::Open(path.c_str()).Replace(pieces);
}

bool OpenAndReplace(const std::string& path, std::string_view bytes) {
    return OpenAndReplace(path, protoreg::platform::Pieces{bytes});
}

// Installs replacement system calls for one scope and restores the real ones.
class ScopedPosixCalls {
  public:
    explicit ScopedPosixCalls(const PosixCalls& calls) { ActivePosixCalls() = calls; }
    ~ScopedPosixCalls() { ActivePosixCalls() = RealPosixCalls(); }
    ScopedPosixCalls(const ScopedPosixCalls&) = delete;
    ScopedPosixCalls& operator=(const ScopedPosixCalls&) = delete;
};

// The real calls with one change.
PosixCalls With(const std::function<void(PosixCalls&)>& change) {
    PosixCalls calls = RealPosixCalls();
    change(calls);
    return calls;
}

// An openat that refuses to create files, with `error`.
template <int error>
int RefuseCreate(int dir, const char* name, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0) {
        errno = error;
        return -1;
    }
    return ::openat(dir, name, flags, mode);
}

template <int error>
int FailRename(int, const char*, int, const char*, unsigned) {
    errno = error;
    return -1;
}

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
        {dir / "plain/", ReadStatus::Missing},
    };
    for (const auto& [path, status] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ReadWholeFile(path).status, status);
    }
}

TEST_F(FileSystemPosixTest, AFileWithoutReadPermissionIsUnreadable) {
    WriteFile(file, "secret");
    ::chmod(file.c_str(), 0200);
    EXPECT_EQ(RunUnprivileged(
                  [&] { ::_exit(ReadWholeFile(file).status == ReadStatus::Unreadable ? 0 : 1); }),
              0);
}

TEST_F(FileSystemPosixTest, ReplacesAFileAndKeepsItsPermissionBits) {
    WriteFile(file, "old");
    ::chmod(file.c_str(), 0640);
    const ino_t before = StatOf(file).st_ino;
    ASSERT_TRUE(OpenAndReplace(file, "new contents"));
    EXPECT_EQ(ReadFile(file), "new contents");
    EXPECT_EQ(StatOf(file).st_mode & 07777, 0640u);
    EXPECT_NE(StatOf(file).st_ino, before) << "expected a new file renamed into place";
    EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
}

TEST_F(FileSystemPosixTest, CreatesAMissingFileAsTheUmaskSays) {
    ASSERT_TRUE(OpenAndReplace(file, "fresh"));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(StatOf(file).st_mode & 0777, 0666u & ~mask);
    EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
}

TEST_F(FileSystemPosixTest, NeverCreatesOverAFileThatAppearedAfterTheRead) {
    FileSnapshot snapshot = FileSnapshot::Open(file.c_str());
    ASSERT_EQ(snapshot.status(), ReadStatus::Missing);
    WriteFile(file, "someone else's");
    EXPECT_FALSE(snapshot.Replace("ours"));
    EXPECT_EQ(ReadFile(file), "someone else's");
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

    ASSERT_TRUE(OpenAndReplace(dir / "links/chain", "via chain"));
    EXPECT_EQ(ReadFile(dir / "real/target.ini"), "via chain");
    ASSERT_TRUE(OpenAndReplace(dir / "links/dangling", "created"));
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
    EXPECT_FALSE(OpenAndReplace(dir / "a", "x"));
    EXPECT_EQ(ListDirectory(dir.path()), (Names{"a", "b"}));
}

// A link put in the file's place between the read and the replace must not
// redirect the write: the file it points to stays byte for byte the same.
TEST_F(FileSystemPosixTest, ALinkSwappedInAfterTheReadIsNotFollowed) {
    static std::string gFile;
    static std::string gVictim;
    gFile = file;
    gVictim = dir / "victim";
    WriteFile(gVictim, "root-only contents\n");
    const std::string victimBefore = ReadFile(gVictim);
    const struct {
        const char* name;
        bool fileExists;
    } cases[] = {{"existing file", true}, {"missing file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(file.c_str());
        if (c.fileExists) {
            WriteFile(file, "[General]\n");
        }
        ScopedPosixCalls scoped(With([](PosixCalls& calls) {
            calls.beforeReplace = [] {
                ::unlink(gFile.c_str());
                ASSERT_EQ(::symlink(gVictim.c_str(), gFile.c_str()), 0);
            };
        }));
        EXPECT_FALSE(OpenAndReplace(file, "[General]\nAdditionalTypes=Evil\n"));
        EXPECT_EQ(ReadFile(gVictim), victimBefore);
        EXPECT_EQ(ListDirectory(dir.path()), (Names{"settings.ini", "victim"}));
    }
}

TEST_F(FileSystemPosixTest, AFileReplacedAfterTheReadIsNotOverwritten) {
    static std::string gFile;
    gFile = file;
    WriteFile(file, "read");
    ScopedPosixCalls scoped(With([](PosixCalls& calls) {
        calls.beforeReplace = [] {
            const std::string other = gFile + ".other";
            WriteFile(other, "written by someone else");
            ASSERT_EQ(::rename(other.c_str(), gFile.c_str()), 0);
        };
    }));
    EXPECT_FALSE(OpenAndReplace(file, "ours"));
    EXPECT_EQ(ReadFile(file), "written by someone else");
    EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
}

// In a sticky, world-writable directory, a link that belongs to neither the
// caller nor the directory's owner is not followed (the kernel's
// protected-link rule), whatever the system's setting.
TEST_F(FileSystemPosixTest, DoesNotFollowAStrangersLinkInASharedDirectory) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can plant a link owned by another user";
    }
    const std::string shared = dir / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string victim = dir / "victim";
    WriteFile(victim, "root-only\n");
    const std::string link = shared + "/s.ini";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), protoreg::testing::UnprivilegedUid(),
                       protoreg::testing::UnprivilegedGid()),
              0);
    FileSnapshot snapshot = FileSnapshot::Open(link.c_str());
    EXPECT_EQ(snapshot.status(), ReadStatus::Unreadable);
    EXPECT_FALSE(snapshot.Replace("[General]\n"));
    EXPECT_EQ(ReadFile(victim), "root-only\n");
    // The same link owned by root is followed.
    ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
    EXPECT_TRUE(OpenAndReplace(link, "[General]\n"));
    EXPECT_EQ(ReadFile(victim), "[General]\n");
}

TEST_F(FileSystemPosixTest, CopesWithShortWrites) {
    ScopedPosixCalls scoped(With([](PosixCalls& c) {
        c.pwrite = [](int fd, const void* data, std::size_t size, off_t offset) {
            return ::pwrite(fd, data, size < 3 ? size : 3, offset);
        };
    }));
    ASSERT_TRUE(OpenAndReplace(file, "written three bytes at a time"));
    EXPECT_EQ(ReadFile(file), "written three bytes at a time");
}

struct FaultCase {
    const char* name;
    PosixCalls calls;
};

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

// A save's contents, recognisable as whole: "<n>\n", a body, "end <n>\n".
std::string SaveNumber(int n) {
    const std::string tag = std::to_string(n);
    return tag + "\n" + std::string(48 * 1024 + n % 1000, static_cast<char>('a' + n % 26)) +
           "\nend " + tag + "\n";
}

bool IsWholeSave(const std::string& bytes) {
    const std::size_t firstBreak = bytes.find('\n');
    if (firstBreak == std::string::npos) {
        return false;
    }
    return bytes == SaveNumber(std::stoi(bytes.substr(0, firstBreak)));
}

// Saves killed at random moments leave the old file or a new one, whole, and
// at most one temporary beside it.
TEST_F(FileSystemPosixTest, SavesKilledAtAnyMomentLeaveOneWholeFileAndOneTemporaryAtMost) {
    WriteFile(file, SaveNumber(0));
    std::mt19937 random(12345);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int kills = 0;
    for (int round = 1; round <= 300 && std::chrono::steady_clock::now() < deadline; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int n = round * 1000;; ++n) {
                static_cast<void>(OpenAndReplace(file, SaveNumber(n)));
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ++kills;
        SCOPED_TRACE("after kill " + std::to_string(kills));
        ASSERT_TRUE(IsWholeSave(ReadFile(file)));
        const Names names = ListDirectory(dir.path());
        ASSERT_TRUE(names == Names{"settings.ini"} ||
                    names == (Names{".settings.ini.protoreg-tmp", "settings.ini"}))
            << ::testing::PrintToString(names);
    }
    EXPECT_GT(kills, 20);
    // The next save clears what the last one left.
    ASSERT_TRUE(OpenAndReplace(file, SaveNumber(1)));
    EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
}

// Several processes save the same file while others read it: every read
// sees one whole save, and nothing is left behind.
TEST_F(FileSystemPosixTest, ConcurrentSavesAndLoadsSeeWholeFiles) {
    WriteFile(file, SaveNumber(0));
    constexpr int kSavers = 4;
    constexpr int kReaders = 3;
    std::vector<pid_t> children;
    for (int i = 0; i < kSavers + kReaders; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            bool ok = true;
            for (int n = 0; n < 40; ++n) {
                if (i < kSavers) {
                    static_cast<void>(OpenAndReplace(file, SaveNumber((i + 1) * 100 + n)));
                } else {
                    const auto contents = ReadWholeFile(file);
                    ok = ok && contents.status == ReadStatus::Ok && IsWholeSave(contents.bytes);
                }
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_TRUE(IsWholeSave(ReadFile(file)));
    EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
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
        {"writable file in a sticky shared directory", 0666, 01777, true},
        {"writable file in a directory that cannot be listed", 0666, 0333, true},
        {"writable file in a directory that can only be searched", 0666, 0711, true},
    };
    for (const PermissionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir scratch;
        const std::string target = scratch / "settings.ini";
        WriteFile(target, "old contents");
        ASSERT_EQ(::chmod(target.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(scratch.path().c_str(), c.dirMode), 0);
        const struct stat before = StatOf(target);
        const int status =
            RunUnprivileged([&] { ::_exit(OpenAndReplace(target, "new contents") ? 0 : 1); });
        ::chmod(scratch.path().c_str(), 0777);
        EXPECT_EQ(status, c.saved ? 0 : 1);
        EXPECT_EQ(ReadFile(target), c.saved ? "new contents" : "old contents");
        // Another user's save keeps the file's owner, group and mode.
        const struct stat after = StatOf(target);
        EXPECT_EQ(after.st_mode & 07777, c.fileMode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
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
    const ino_t before = StatOf(file).st_ino;
    ASSERT_TRUE(OpenAndReplace(file, "new"));
    EXPECT_NE(StatOf(file).st_ino, before) << "root can recreate the owner: atomic replace";
    EXPECT_EQ(StatOf(file).st_uid, protoreg::testing::UnprivilegedUid());
    EXPECT_EQ(StatOf(file).st_gid, protoreg::testing::UnprivilegedGid());
}

// Ranges of the old file are copied through a buffer, a megabyte at a time,
// whatever size the reads come back in; a failed read leaves the old file; a
// rewrite in place reads them first, since they may move.
TEST_F(FileSystemPosixTest, CopiesRangesOfTheOldFileEveryWay) {
    std::string old = "HEAD:";
    old += std::string(2'500'000, 't') + "end";
    const struct {
        const char* name;
        PosixCalls calls;
        bool saved;
    } cases[] = {
        {"whole reads", RealPosixCalls(), true},
        {"short and interrupted reads", With([](PosixCalls& c) {
             c.pread = [](int fd, void* data, std::size_t size, off_t offset) -> ssize_t {
                 static bool interrupt = false;
                 if ((interrupt = !interrupt)) {
                     errno = EINTR;
                     return -1;
                 }
                 return ::pread(fd, data, std::min<std::size_t>(size, 1000), offset);
             };
         }),
         true},
        {"a read fails", With([](PosixCalls& c) {
             c.pread = [](int, void*, std::size_t, off_t) -> ssize_t {
                 errno = EIO;
                 return -1;
             };
         }),
         false},
        {"in place", With([](PosixCalls& c) { c.openat = RefuseCreate<EACCES>; }), true},
    };
    for (const auto& c : cases) {
        for (const std::string head : {"new:", "a longer head:"}) {
            SCOPED_TRACE(std::string(c.name) + ", head " + head);
            WriteFile(file, old);
            {
                ScopedPosixCalls scoped(c.calls);
                FileSnapshot snapshot = FileSnapshot::Open(file.c_str());
                ASSERT_EQ(snapshot.status(), ReadStatus::Ok);
                EXPECT_EQ(snapshot.Replace({Piece::OfOldFile(0, 2), head, Piece::OfOldFile(5)}),
                          c.saved);
            }
            EXPECT_EQ(ReadFile(file), c.saved ? old.substr(0, 2) + head + old.substr(5) : old);
            EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
        }
    }
}

// A reader that lets go of what it is done with reads a long file through a
// window of 64 KB, which grows only for a line longer than that; the bytes
// it keeps stay where they are while it keeps everything.
TEST_F(FileSystemPosixTest, ReadsThroughASmallWindow) {
    constexpr std::size_t kWindow = 64 * 1024;
    std::string bytes;
    for (int i = 0; bytes.size() < 1'000'000; ++i) {
        bytes += "line " + std::to_string(i) + "\n";
    }
    const std::size_t longLine = bytes.size();
    bytes += std::string(300'000, 'x') + "\n";
    for (int i = 0; bytes.size() < 1'500'000; ++i) {
        bytes += "line " + std::to_string(i) + "\n";
    }
    WriteFile(file, bytes);
    {
        FileSnapshot snapshot = FileSnapshot::Open(file.c_str());
        ASSERT_EQ(snapshot.status(), ReadStatus::Ok);
        std::size_t largestBeforeLongLine = 0;
        while (!snapshot.Complete()) {
            // Keeps the line not yet seen whole, as a scan does.
            const std::string_view held = snapshot.bytes();
            const std::size_t lastBreak = held.rfind('\n');
            const std::uint64_t keepFrom =
                snapshot.offset() + (lastBreak == std::string_view::npos ? 0 : lastBreak + 1);
            ASSERT_TRUE(snapshot.ReadMore(keepFrom));
            ASSERT_EQ(snapshot.offset(), keepFrom);
            if (snapshot.offset() + snapshot.bytes().size() < longLine) {
                largestBeforeLongLine = std::max(largestBeforeLongLine, snapshot.bytes().size());
            }
        }
        EXPECT_LE(largestBeforeLongLine, kWindow);
        EXPECT_EQ(snapshot.offset() + snapshot.bytes().size(), bytes.size());
    }

    // Keeping everything from here: the bytes held stay put as more come.
    FileSnapshot again = FileSnapshot::Open(file.c_str());
    ASSERT_TRUE(again.ReadMore(again.bytes().size() - 3));
    const char* start = again.bytes().data();
    const std::uint64_t offset = again.offset();
    ASSERT_TRUE(again.ReadAll());
    EXPECT_EQ(again.bytes().data(), start);
    EXPECT_EQ(again.offset(), offset);
    EXPECT_EQ(again.bytes(), std::string_view(bytes).substr(static_cast<std::size_t>(offset)));
}

// Another writer that changes the file after the read, before the copy of
// its old ranges or just before the rename, must not have its bytes joined
// to ours: nothing is written, the snapshot says it is outdated, and the
// other writer's file stays whole.
TEST_F(FileSystemPosixTest, AFileChangedAfterTheReadIsNotReplaced) {
    static std::string gFile;
    gFile = file;
    const std::string old = "[General]\nAdditionalTypes=A\n" + std::string(200'000, ';') + "\n";
    using Change = void (*)();
    const Change rewrite = [] { WriteFile(gFile, "[Other]\nrewritten in place\n"); };
    const Change append = [] {
        const int fd = ::open(gFile.c_str(), O_WRONLY | O_APPEND);
        ASSERT_EQ(::write(fd, "[Tail]\n", 7), 7);
        ::close(fd);
    };
    const Change sameSize = [] {
        const int fd = ::open(gFile.c_str(), O_WRONLY);
        ASSERT_EQ(::pwrite(fd, "[Other]", 7, 100'000), 7);
        ::close(fd);
    };
    const struct {
        const char* name;
        Change change;
        bool linked;        // a second name: the file is rewritten in place
        bool beforeRename;  // else at the start of the replace
    } cases[] = {
        {"rewritten before the copy", rewrite, false, false},
        {"appended to before the copy", append, false, false},
        {"changed in place before the copy", sameSize, false, false},
        {"rewritten after the copy", rewrite, false, true},
        {"appended to after the copy", append, false, true},
        {"changed in place after the copy", sameSize, false, true},
        {"rewritten, in place", rewrite, true, false},
        {"appended to, in place", append, true, false},
        {"changed in place, in place", sameSize, true, false},
    };
    static Change gChange = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((dir / "other-name").c_str());
        WriteFile(file, old);
        protoreg::testing::BackdateFile(file);
        if (c.linked) {
            ASSERT_EQ(::link(file.c_str(), (dir / "other-name").c_str()), 0);
        }
        gChange = c.change;
        ScopedPosixCalls scoped(With([&](PosixCalls& calls) {
            (c.beforeRename ? calls.beforeRename : calls.beforeReplace) = [] { gChange(); };
        }));
        FileSnapshot snapshot = FileSnapshot::Open(file.c_str());
        ASSERT_EQ(snapshot.status(), ReadStatus::Ok);
        EXPECT_FALSE(snapshot.Replace({"[General]\nAdditionalTypes=B\n", Piece::OfOldFile(28)}));
        EXPECT_TRUE(snapshot.Outdated());
        std::string expected = old;
        if (c.change == rewrite) {
            expected = "[Other]\nrewritten in place\n";
        } else if (c.change == append) {
            expected += "[Tail]\n";
        } else {
            expected.replace(100'000, 7, "[Other]");
        }
        EXPECT_EQ(ReadFile(file), expected);
        EXPECT_EQ(ListDirectory(dir.path()).size(), c.linked ? 2u : 1u);
    }
}

// A file that appears where there was none, after the read, is not
// overwritten, and the snapshot says so.
TEST_F(FileSystemPosixTest, AFileThatAppearsAfterTheReadMakesTheSnapshotOutdated) {
    FileSnapshot snapshot = FileSnapshot::Open(file.c_str());
    ASSERT_EQ(snapshot.status(), ReadStatus::Missing);
    WriteFile(file, "someone else's");
    EXPECT_FALSE(snapshot.Replace("ours"));
    EXPECT_TRUE(snapshot.Outdated());
    EXPECT_EQ(ReadFile(file), "someone else's");
}

// The file a save puts in place is locked before it takes the name, and
// stays locked until the snapshot ends: the next saver waits for this one to
// be done with it (say, reading back what it wrote).
TEST_F(FileSystemPosixTest, TheNewFileStaysLockedUntilTheSnapshotEnds) {
    const struct {
        const char* name;
        bool exists;
    } cases[] = {{"a replaced file", true}, {"a created file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(file.c_str());
        if (c.exists) {
            WriteFile(file, "old");
        }
        {
            FileSnapshot first = FileSnapshot::Open(file.c_str());
            ASSERT_TRUE(first.Replace("new"));
            const FileSnapshot second = FileSnapshot::Open(file.c_str(), 0);
            EXPECT_TRUE(second.Busy());
            EXPECT_EQ(second.status(), ReadStatus::Unreadable);
        }
        const FileSnapshot third = FileSnapshot::Open(file.c_str(), 0);
        EXPECT_FALSE(third.Busy());
        EXPECT_EQ(third.bytes(), "new");
    }
}

// A file's contents for the savers below: a counter line, a body that every
// save copies from the old file, and the counter again at the end. A save
// that joined one version's head to another's body shows.
std::string Counted(int n) {
    const std::string tag = std::to_string(n);
    return tag + "\n" + std::string(100'000, '=') + "\nend " + tag + "\n";
}

// Savers of one file, by one name or by names in two directories, take
// turns from their read to their replace: no save is lost and none mixes
// two versions.
TEST_F(FileSystemPosixTest, SaversOfOneFileTakeTurns) {
    ASSERT_EQ(::mkdir((dir / "a").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((dir / "b").c_str(), 0777), 0);
    const struct {
        const char* name;
        std::string first;
        std::string second;  // linked to the first when different
    } cases[] = {
        {"one name, replaced atomically", dir / "a/s.ini", dir / "a/s.ini"},
        {"two names in two directories, rewritten in place", dir / "a/t.ini", dir / "b/t.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(c.first, Counted(0));
        if (c.second != c.first) {
            ASSERT_EQ(::link(c.first.c_str(), c.second.c_str()), 0);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        int counts[2];
        ASSERT_EQ(::pipe(counts), 0);
        std::vector<pid_t> savers;
        for (const std::string& path : {c.first, c.second}) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int saved = 0;
                while (std::chrono::steady_clock::now() < deadline) {
                    FileSnapshot snapshot = FileSnapshot::Open(path.c_str());
                    if (snapshot.status() != ReadStatus::Ok) {
                        ::_exit(100);
                    }
                    const std::string_view bytes = snapshot.bytes();
                    const std::size_t firstBreak = bytes.find('\n');
                    const int n = std::stoi(std::string(bytes.substr(0, firstBreak)));
                    const std::string head = std::to_string(n + 1) + "\n";
                    const std::string end = "\nend " + std::to_string(n + 1) + "\n";
                    if (snapshot.Replace({head, Piece::OfOldFile(firstBreak + 1, 100'000), end})) {
                        ++saved;
                    }
                }
                ::write(counts[1], &saved, sizeof saved);
                ::_exit(0);
            }
            savers.push_back(child);
        }
        int total = 0;
        for (const pid_t child : savers) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            int saved = 0;
            ASSERT_EQ(::read(counts[0], &saved, sizeof saved), static_cast<ssize_t>(sizeof saved));
            total += saved;
        }
        ::close(counts[0]);
        ::close(counts[1]);
        EXPECT_GT(total, 10);
        EXPECT_EQ(ReadFile(c.first), Counted(total));
        EXPECT_EQ(ReadFile(c.second), Counted(total));
    }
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

// A huge sparse file costs what is read of it, not its size: it opens, its
// start reads, and a save copies its data and keeps its holes.
TEST_F(FileSystemPosixTest, AHugeSparseFileCostsWhatIsReadOfIt) {
    const std::string head = "[General]\nAdditionalTypes=A\n[Other]\n";
    WriteFile(file, head);
    constexpr off_t kSize = off_t{64} << 30;
    if (::truncate(file.c_str(), kSize) != 0) {
        GTEST_SKIP() << "this file system takes no 64 GB file: " << std::strerror(errno);
    }
    {
        FileSnapshot snapshot = FileSnapshot::Open(file.c_str());
        ASSERT_EQ(snapshot.status(), ReadStatus::Ok);
        EXPECT_EQ(snapshot.bytes().substr(0, head.size()), head);
        EXPECT_FALSE(snapshot.Complete());
        ASSERT_TRUE(snapshot.Replace({"[General]\nAdditionalTypes=B\n", Piece::OfOldFile(28)}));
    }
    EXPECT_EQ(StatOf(file).st_size, kSize);
    EXPECT_LT(StatOf(file).st_blocks * 512, off_t{1} << 20) << "the holes must stay holes";
    char start[40] = {};
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_EQ(::pread(fd, start, head.size(), 0), static_cast<ssize_t>(head.size()));
    ::close(fd);
    EXPECT_EQ(std::string(start, head.size()), "[General]\nAdditionalTypes=B\n[Other]\n");
    ::truncate(file.c_str(), 0);
}

}  // namespace
