// Saves with other writers about: saves killed at any moment, saves and loads
// at once, other writers between a read and its replace, and savers of one
// file taking turns.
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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/LockBytes.h"
#include "platform/PosixFileTesting.h"
#include "support/FileContents.h"

namespace protoreg::testing {
namespace {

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

// Another program's change that lands after the save's last look at the
// file, at the very moment it is put in place (an append, or a file of its
// own renamed into place), is not lost: the save writes nothing, says the
// file changed, and the file holds the other program's change.
TEST_F(FileSystemPosixTest, AChangeAtTheMomentOfTheRenameIsNotLost) {
    static std::string gFile;
    static void (*gChange)() = nullptr;
    static bool gChanged = false;
    gFile = file;
    const struct {
        const char* name;
        void (*change)();
    } cases[] = {
        {"an append",
         [] {
             const int fd = ::open(gFile.c_str(), O_WRONLY | O_APPEND);
             EXPECT_EQ(::write(fd, "[Tail]\n", 7), 7);
             ::close(fd);
         }},
        {"a file renamed into place",
         [] {
             WriteFile(gFile + ".theirs", "[General]\nAdditionalTypes=A\n[Tail]\n");
             EXPECT_EQ(::rename((gFile + ".theirs").c_str(), gFile.c_str()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string old = "[General]\nAdditionalTypes=A\n";
        WriteFile(file, old);
        gChange = c.change;
        gChanged = false;
        ScopedPosixCalls scoped(With([](PosixCalls& calls) {
            calls.renameat = [](int fromDir, const char* from, int toDir, const char* to,
                                unsigned flags) {
                if (!gChanged) {
                    gChanged = true;
                    gChange();
                }
                return ::renameat2(fromDir, from, toDir, to, flags);
            };
        }));
        FileSnapshot snapshot = FileSnapshot::Open(file.c_str());
        ASSERT_EQ(snapshot.status(), ReadStatus::Ok);
        EXPECT_FALSE(
            snapshot.Replace({"[General]\nAdditionalTypes=B\n", Piece::OfOldFile(old.size())}));
        EXPECT_TRUE(snapshot.Outdated());
        EXPECT_EQ(ReadFile(file), "[General]\nAdditionalTypes=A\n[Tail]\n");
        EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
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

// A save waits for any lock in the way: another saver's write lock, and a
// reader's read lock too, which a save cannot tell from one that guards
// saves. Going ahead past a reader would let anyone who may read the file
// switch the lock off; waiting lets a reader only delay saves, which then
// fail as Busy, saying it was a read lock, with nothing written.
TEST_F(FileSystemPosixTest, ASaveWaitsForAnyLockAndSaysWhenAReaderHeldIt) {
    const struct {
        const char* name;
        int openFlags;
        short lockType;
        off_t start;
        bool byReader;
    } cases[] = {
        {"another saver's write lock", O_WRONLY, F_WRLCK, protoreg::platform::kSaveLockByte, false},
        {"a reader's read lock on the savers' byte", O_RDONLY, F_RDLCK,
         protoreg::platform::kSaveLockByte, true},
        {"a reader's read lock on the whole file", O_RDONLY, F_RDLCK, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, "old");
        const int holder = ::open(file.c_str(), c.openFlags | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        struct flock lock {};
        lock.l_type = c.lockType;
        lock.l_whence = SEEK_SET;
        lock.l_start = c.start;
        lock.l_len = c.start == 0 ? 0 : 1;
        ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
        {
            FileSnapshot snapshot = FileSnapshot::Open(file.c_str(), 0);
            EXPECT_TRUE(snapshot.Busy());
            EXPECT_EQ(snapshot.problem().kind, protoreg::platform::FileProblem::Kind::Busy);
            EXPECT_EQ(snapshot.problem().byReader, c.byReader);
            EXPECT_FALSE(snapshot.Replace("new"));
        }
        ::close(holder);
        EXPECT_EQ(ReadFile(file), "old");
        FileSnapshot free = FileSnapshot::Open(file.c_str(), 0);
        EXPECT_TRUE(free.Replace("new")) << "the lock let go of is free again";
        EXPECT_EQ(ReadFile(file), "new");
    }
}

// What each kind of snapshot waits for: a save for the savers' lock only, an
// edit for the edit lock too (which a host holds from its load to its
// save), a preview for neither; and a preview never writes.
TEST_F(FileSystemPosixTest, EachKindOfSnapshotWaitsForItsOwnLocks) {
    using Locks = FileSnapshot::Locks;
    const struct {
        const char* name;
        std::int64_t held;  // the byte another process holds
        Locks locks;
        bool waits;
    } cases[] = {
        {"a save, while a host edits", protoreg::platform::kEditLockByte, Locks::Save, false},
        {"an edit, while a host edits", protoreg::platform::kEditLockByte, Locks::EditAndSave,
         true},
        {"an edit, while another saves", protoreg::platform::kSaveLockByte, Locks::EditAndSave,
         true},
        {"a preview, while another saves", protoreg::platform::kSaveLockByte, Locks::None, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, "old");
        const int holder = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(c.held);
        lock.l_len = 1;
        ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
        {
            FileSnapshot snapshot = FileSnapshot::Open(file.c_str(), 0, c.locks);
            EXPECT_EQ(snapshot.Busy(), c.waits);
            EXPECT_EQ(snapshot.bytes(), c.waits ? "" : "old");
            EXPECT_EQ(snapshot.Replace("new"), !c.waits && c.locks != Locks::None);
        }
        ::close(holder);
        EXPECT_EQ(ReadFile(file), !c.waits && c.locks != Locks::None ? "new" : "old");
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
                bool failed = false;
                while (std::chrono::steady_clock::now() < deadline) {
                    FileSnapshot snapshot = FileSnapshot::Open(path.c_str());
                    if (snapshot.status() != ReadStatus::Ok) {
                        failed = true;  // a saver that could not even open the file
                        break;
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
                ::_exit(failed ? 1 : 0);
            }
            savers.push_back(child);
        }
        // Only the savers hold the pipe open now: a saver that dies without
        // its count ends the reads rather than blocking them.
        ::close(counts[1]);
        int total = 0;
        for (std::size_t i = 0; i < savers.size(); ++i) {
            int saved = 0;
            EXPECT_EQ(::read(counts[0], &saved, sizeof saved), static_cast<ssize_t>(sizeof saved));
            total += saved;
        }
        for (const pid_t child : savers) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        ::close(counts[0]);
        EXPECT_GT(total, 10);
        EXPECT_EQ(ReadFile(c.first), Counted(total));
        EXPECT_EQ(ReadFile(c.second), Counted(total));
    }
}

}  // namespace
}  // namespace protoreg::testing
