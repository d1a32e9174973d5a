// The POSIX file layer: what is read, how a path is resolved and links
// followed, the file replaced is the file read, and permission checks made as
// an unprivileged user.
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

// The same rule for a stranger's link that stands for a directory of the
// path: "/tmp/build/s.ini", where a stranger made /tmp/build a link to a
// directory of root's, leads a save by root nowhere. Followed, it lets the
// stranger pick the directory in which root replaces or creates a file.
TEST_F(FileSystemPosixTest, DoesNotFollowAStrangersLinkToADirectoryInASharedDirectory) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can plant a link owned by another user";
    }
    const struct {
        const char* name;
        bool exists;
    } cases[] = {
        {"a file there", true},
        {"no file there yet", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir shared;
        ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
        TempDir rootsOwn;
        ASSERT_EQ(::chmod(rootsOwn.path().c_str(), 0700), 0);
        if (c.exists) {
            WriteFile(rootsOwn / "s.ini", "root-only\n");
        }
        const std::string link = shared / "build";
        ASSERT_EQ(::symlink(rootsOwn.path().c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), protoreg::testing::UnprivilegedUid(),
                           protoreg::testing::UnprivilegedGid()),
                  0);
        FileSnapshot snapshot = FileSnapshot::Open((link + "/s.ini").c_str());
        EXPECT_FALSE(snapshot.Replace("[General]\n"));
        EXPECT_EQ(ListDirectory(rootsOwn.path()), c.exists ? Names{"s.ini"} : Names{});
        if (c.exists) {
            EXPECT_EQ(ReadFile(rootsOwn / "s.ini"), "root-only\n");
        }
    }
}

// Who may change a link decides where root follows it: a link leads root
// only to what that link's controller owns (the owner of the directory that
// holds it, or in a shared sticky directory the link's own owner), or
// anywhere where root controls it. So a user's link to the user's own file
// works for root, and no link in a user's directory leads root to a file of
// root's, whoever made the link; loads and saves alike.
TEST_F(FileSystemPosixTest, RootFollowsALinkOnlyToWhatItsControllerOwns) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can plant files and links of other users";
    }
    using protoreg::platform::FileProblem;
    const uid_t user = protoreg::testing::UnprivilegedUid();
    const gid_t group = protoreg::testing::UnprivilegedGid();
    enum Owner { kRoot, kUser };
    const struct {
        const char* name;
        Owner linkDirectory;  // who owns the directory that holds the link
        mode_t mode;          // that directory's mode
        Owner linkOwner;      // who made the link
        Owner target;         // who owns the directory (and file) it leads to
        bool toDirectory;     // the link stands for a directory of the path
        bool targetExists;
        bool followed;
    } cases[] = {
        {"a user's link to a file of root's", kUser, 0755, kUser, kRoot, false, true, false},
        {"root's link, in a user's directory, to a file of root's", kUser, 0755, kRoot, kRoot,
         false, true, false},
        {"root's link, in a user's group-writable directory, to a file of root's", kUser, 0775,
         kRoot, kRoot, false, true, false},
        {"a user's link for a directory of root's", kUser, 0755, kUser, kRoot, true, true, false},
        {"a user's link to the user's own file", kUser, 0755, kUser, kUser, false, true, true},
        {"a user's link for the user's own directory", kUser, 0755, kUser, kUser, true, true, true},
        {"root's link, in root's directory, to a user's file", kRoot, 0755, kRoot, kUser, false,
         true, true},
        {"a user's link in a shared directory, to the user's file", kRoot, 01777, kUser, kUser,
         false, true, true},
        {"a user's link in a shared directory, to a file of root's", kRoot, 01777, kUser, kRoot,
         false, true, false},
        {"a user's link in root's group-writable directory, to a file of root's", kRoot, 02775,
         kUser, kRoot, false, true, false},
        {"a user's link in root's world-writable directory, to a file of root's", kRoot, 0777,
         kUser, kRoot, false, true, false},
        {"root's link in root's group-writable directory, to a file of root's", kRoot, 02775, kRoot,
         kRoot, false, true, true},
        {"a user's dangling link into a directory of root's", kUser, 0755, kUser, kRoot, false,
         false, false},
        {"a user's dangling link into the user's directory", kUser, 0755, kUser, kUser, false,
         false, true},
    };
    const auto own = [&](const std::string& path, Owner owner) {
        ASSERT_EQ(::lchown(path.c_str(), owner == kUser ? user : 0, owner == kUser ? group : 0), 0);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir linkDirectory;
        TempDir targetDirectory;
        own(linkDirectory.path(), c.linkDirectory);
        ASSERT_EQ(::chmod(linkDirectory.path().c_str(), c.mode), 0);
        own(targetDirectory.path(), c.target);
        const std::string target = targetDirectory / "s.ini";
        if (c.targetExists) {
            WriteFile(target, "before\n");
            own(target, c.target);
        }
        const std::string link = linkDirectory / (c.toDirectory ? "dir" : "s.ini");
        ASSERT_EQ(
            ::symlink((c.toDirectory ? targetDirectory.path() : target).c_str(), link.c_str()), 0);
        own(link, c.linkOwner);
        const std::string path = c.toDirectory ? link + "/s.ini" : link;

        const FileSnapshot read = FileSnapshot::OpenForReading(path.c_str());
        FileSnapshot edit = FileSnapshot::Open(path.c_str(), 0);
        const bool replaced = edit.Replace("after\n");
        EXPECT_EQ(replaced, c.followed);
        if (c.followed) {
            EXPECT_EQ(read.status(), c.targetExists ? ReadStatus::Ok : ReadStatus::Missing);
            EXPECT_EQ(ReadFile(target), "after\n");
            continue;
        }
        for (const FileSnapshot* refused : {&read, static_cast<const FileSnapshot*>(&edit)}) {
            EXPECT_EQ(refused->status(), ReadStatus::Unreadable);
            const FileProblem& problem = refused->problem();
            EXPECT_EQ(problem.kind, FileProblem::Kind::LinkRefused);
            EXPECT_EQ(problem.link, link);
            EXPECT_EQ(problem.linkOwner,
                      c.linkDirectory == kUser || c.linkOwner == kUser ? user : 0u);
            EXPECT_EQ(problem.targetOwner, 0u);
            EXPECT_EQ(problem.toDirectory, c.toDirectory || !c.targetExists);
        }
        EXPECT_TRUE(read.bytes().empty());
        if (c.targetExists) {
            EXPECT_EQ(ReadFile(target), "before\n");
        }
        EXPECT_EQ(ListDirectory(targetDirectory.path()), c.targetExists ? Names{"s.ini"} : Names{});
    }
}

// Anyone else follows links by the kernel's protected-link rule whatever the
// system's setting, when loading too: a stranger's link in a shared, sticky
// directory leads nowhere, even to a file the reader may read.
TEST_F(FileSystemPosixTest, ALoadFollowsNoStrangersLinkInASharedDirectory) {
    protoreg::testing::TemporaryUser eve("eve");
    if (!eve.made()) {
        GTEST_SKIP() << "needs root and useradd to make a stranger";
    }
    TempDir shared;
    ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
    TempDir readers;
    ASSERT_EQ(::chown(readers.path().c_str(), protoreg::testing::UnprivilegedUid(),
                      protoreg::testing::UnprivilegedGid()),
              0);
    const std::string own = readers / "own.ini";
    WriteFile(own, "[General]\nAdditionalTypes=Mine\n");
    ASSERT_EQ(::chmod(own.c_str(), 0644), 0);
    const std::string link = shared / "settings.ini";
    ASSERT_EQ(eve.Run([&] {
        if (::symlink(own.c_str(), link.c_str()) != 0) {
            ::_exit(1);
        }
    }),
              0);
    EXPECT_EQ(protoreg::testing::RunUnprivileged([&] {
                  const FileSnapshot read = FileSnapshot::OpenForReading(link.c_str());
                  const bool refused =
                      read.status() == ReadStatus::Unreadable &&
                      read.problem().kind == protoreg::platform::FileProblem::Kind::LinkRefused &&
                      read.problem().rule ==
                          protoreg::platform::FileProblem::LinkRule::SharedDirectory &&
                      read.problem().linkOwner == eve.uid();
                  ::_exit(refused ? 0 : 1);
              }),
              0);
}

// A chain of links is checked link by link: a user's link to root's own
// link, which root may follow anywhere, still leads root only where the user
// could go.
TEST_F(FileSystemPosixTest, EachLinkOfAChainLeadsRootOnlyWhereItsControllerCould) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can plant files and links of other users";
    }
    TempDir home;
    ASSERT_EQ(::chown(home.path().c_str(), protoreg::testing::UnprivilegedUid(),
                      protoreg::testing::UnprivilegedGid()),
              0);
    WriteFile(dir / "roots.ini", "root-only\n");
    ASSERT_EQ(::symlink((dir / "roots.ini").c_str(), (dir / "current.ini").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "current.ini").c_str(), (home / "s.ini").c_str()), 0);
    EXPECT_TRUE(FileSnapshot::OpenForReading((dir / "current.ini").c_str()).status() ==
                ReadStatus::Ok);
    const FileSnapshot read = FileSnapshot::OpenForReading((home / "s.ini").c_str());
    EXPECT_EQ(read.status(), ReadStatus::Unreadable);
    EXPECT_EQ(read.problem().link, home / "s.ini");
    EXPECT_FALSE(OpenAndReplace(home / "s.ini", "[General]\n"));
    EXPECT_EQ(ReadFile(dir / "roots.ini"), "root-only\n");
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
}  // namespace protoreg::testing
