// The POSIX file layer: the file replaced is the file read, access rules and
// links are kept, the in-place fallback claims its space first, temporaries
// never pile up, and permission checks made as an unprivileged user.
#include <acl/libacl.h>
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

bool OpenAndReplace(const std::string& path, std::string_view bytes) {
    return FileSnapshot::Open(path.c_str()).Replace(bytes);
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
// single old byte: the new length is claimed before anything is overwritten.
TEST_F(FileSystemPosixTest, AnInPlaceRewriteThatRunsOutOfSpaceKeepsTheOldFile) {
    static off_t gRoom = 0;  // bytes the file may grow to
    const std::string old = "[General]\nAdditionalTypes=A\n[Last]\nKey=kept\n";
    WriteFile(file, old);
    gRoom = static_cast<off_t>(old.size()) + 4;
    ScopedPosixCalls scoped(With([](PosixCalls& c) {
        c.openat = RefuseCreate<EACCES>;
        c.pwrite = [](int fd, const void* data, std::size_t size, off_t offset) -> ssize_t {
            if (offset + static_cast<off_t>(size) > gRoom) {
                errno = ENOSPC;
                return -1;
            }
            return ::pwrite(fd, data, size, offset);
        };
    }));
    EXPECT_FALSE(
        OpenAndReplace(file, "[General]\nAdditionalTypes=A,Much,Longer\n[Last]\nKey=kept\n"));
    EXPECT_EQ(ReadFile(file), old);
}

// The same on a real file system that is full: a tiny tmpfs.
TEST_F(FileSystemPosixTest, AnInPlaceRewriteOnAFullFileSystemKeepsTheOldFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    const std::string mountPoint = dir / "small";
    ASSERT_EQ(::mkdir(mountPoint.c_str(), 0755), 0);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mountPoint};
    const std::string target = mountPoint + "/settings.ini";
    std::string old = "[General]\nAdditionalTypes=A\n";
    old += std::string(8192, ';') + "\n[Last]\nKey=kept\n";
    WriteFile(target, old);
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    // Fill the rest of the file system.
    const std::string filler = mountPoint + "/filler";
    {
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    // A read-only directory forces the in-place path.
    ASSERT_EQ(::chmod(mountPoint.c_str(), 0555), 0);
    std::string bigger = old;
    bigger.insert(bigger.find('\n') + 1, "ActiveTypes=" + std::string(16384, 'B') + "\n");
    const int status = RunUnprivileged([&] { ::_exit(OpenAndReplace(target, bigger) ? 0 : 1); });
    ::chmod(mountPoint.c_str(), 0755);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(ReadFile(target), old);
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

}  // namespace
