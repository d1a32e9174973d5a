// LoadTypes and SaveTypes where POSIX file semantics are the point: one read
// per load, and permissions that apply to an unprivileged user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <protoreg/MultiUser.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/LockBytes.h"
#include "platform/PosixCalls.h"
#include "registry/SettingsFile.h"
#include "support/TestFiles.h"

namespace {

using protoreg::testing::ListDirectory;
using protoreg::testing::ReadFile;
using protoreg::testing::RunUnprivileged;
using protoreg::testing::StatOf;
using protoreg::testing::TempDir;
using protoreg::testing::WriteFile;

using Names = CStringArray;

// How many times `call` opens a file (looks at a name through a path
// descriptor, and directories, are not counted).
int FileOpensOf(const std::function<void()>& call) {
    static int opens = 0;
    opens = 0;
    protoreg::platform::PosixCalls counting = protoreg::platform::RealPosixCalls();
    counting.openat = [](int at, const char* file, int flags, mode_t mode) {
        opens += (flags & (O_DIRECTORY | O_PATH)) == 0 ? 1 : 0;
        return ::openat(at, file, flags, mode);
    };
    counting.openWithoutLinks = [](const char* file, int flags) {
        ++opens;
        return protoreg::platform::RealPosixCalls().openWithoutLinks(file, flags);
    };
    protoreg::platform::ActivePosixCalls() = counting;
    call();
    protoreg::platform::ActivePosixCalls() = protoreg::platform::RealPosixCalls();
    return opens;
}

// A descriptor of `path` that holds the savers' lock, as another saver
// would; -1 where the lock cannot be taken.
int HoldSaversLock(const std::string& path) {
    const int holder = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = protoreg::platform::kSaveLockByte;
    lock.l_len = 1;
    if (holder < 0 || ::fcntl(holder, F_OFD_SETLK, &lock) != 0) {
        if (holder >= 0) {
            ::close(holder);
        }
        return -1;
    }
    return holder;
}

class MultiUserSettingsPosixTest : public ::testing::Test {
  protected:
    TempDir dir;
    const std::string path = dir / "settings.ini";
};

TEST_F(MultiUserSettingsPosixTest, LoadReadsTheFileOnce) {
    WriteFile(path,
              "[General]\nAdditionalTypes=A\nActiveTypes=A\n[ExtraKeys]\nAdditionalTypes=B\n");
    CMultiUser user;
    EXPECT_EQ(FileOpensOf([&] { user.LoadTypes(path.c_str()); }), 1);
    EXPECT_EQ(user.multiTypes, Names{"A"});
    EXPECT_EQ(user.activeTypes, Names{"A"});
}

TEST_F(MultiUserSettingsPosixTest, SaveOfUnchangedValuesKeepsTheSameFile) {
    WriteFile(path,
              "[General]\nAdditionalTypes=A\nActiveTypes=\nGenerateTypes=\n"
              "RecordedProtocols=\n");
    const ino_t before = StatOf(path).st_ino;
    CMultiUser user;
    user.multiTypes = {"A"};
    user.SaveTypes(path.c_str());
    EXPECT_EQ(StatOf(path).st_ino, before);
    user.SetType("B", 1);
    user.SaveTypes(path.c_str());
    EXPECT_NE(StatOf(path).st_ino, before) << "a changed file is replaced, not rewritten";
}

TEST_F(MultiUserSettingsPosixTest, SaveNeverWritesAFileItCannotReadOrWrite) {
    const std::string file = "[General]\nAdditionalTypes=Old\n";
    for (const mode_t mode : {0444, 0222}) {
        SCOPED_TRACE(mode);
        WriteFile(path, file);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(RunUnprivileged([&] {
                      CMultiUser user;
                      user.SetType("New", 1);
                      user.SaveTypes(path.c_str());
                  }),
                  0);
        ::chmod(path.c_str(), 0644);
        EXPECT_EQ(ReadFile(path), file);
        EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
    }
}

// Whatever a load gives, a save writes back: an unpaired surrogate in a
// UTF-16 file reaches the host in its generalised UTF-8 form and returns to
// the file as the same code unit.
TEST_F(MultiUserSettingsPosixTest, AnUnpairedSurrogateSurvivesALoadAndASave) {
    const auto utf16le = [](const std::u16string& text) {
        std::string bytes = "\xFF\xFE";
        for (const char16_t unit : text) {
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
        return bytes;
    };
    const std::u16string loneHigh(1, static_cast<char16_t>(0xD800));
    WriteFile(path, utf16le(u"[General]\r\nAdditionalTypes=A" + loneHigh + u"B\r\n"));
    const std::string name =
        "A\xED\xA0\x80"
        "B";
    CMultiUser user;
    user.LoadTypes(path.c_str());
    ASSERT_EQ(user.multiTypes, Names{name});
    user.SetType("New", 1);
    user.SaveTypes(path.c_str());

    CMultiUser reloaded;
    reloaded.LoadTypes(path.c_str());
    EXPECT_EQ(reloaded.multiTypes, (Names{name, "New"}));
    const std::string bytes = ReadFile(path);
    EXPECT_NE(bytes.find(std::string("A\0\x00\xD8"
                                     "B\0",
                                     6)),
              std::string::npos)
        << "the file must still hold the unpaired unit itself";
    EXPECT_EQ(bytes.find("\xFD\xFF"), std::string::npos) << "no replacement character";
}

// A save whose file another writer changes between the read and the replace
// starts over from the changed file: both changes are in it.
TEST_F(MultiUserSettingsPosixTest, ASaveStartsOverWhenTheFileChangedMeanwhile) {
    static std::string gPath;
    static int gReplaces = 0;
    gPath = path;
    gReplaces = 0;
    WriteFile(path, "[General]\nAdditionalTypes=A\n");
    protoreg::testing::BackdateFile(path);
    protoreg::platform::PosixCalls calls = protoreg::platform::RealPosixCalls();
    calls.beforeReplace = [] {
        if (gReplaces++ == 0) {
            WriteFile(gPath, "[Other]\nKey=theirs\n[General]\nAdditionalTypes=A\n");
        }
    };
    protoreg::platform::ActivePosixCalls() = calls;
    CMultiUser user;
    user.multiTypes = {"A", "B"};
    user.SaveTypes(path.c_str());
    protoreg::platform::ActivePosixCalls() = protoreg::platform::RealPosixCalls();
    EXPECT_EQ(gReplaces, 2);
    EXPECT_EQ(ReadFile(path),
              "[Other]\nKey=theirs\n[General]\nAdditionalTypes=A,B\nActiveTypes=\n"
              "GenerateTypes=\nRecordedProtocols=\n");
}

// Hosts that save one large file through hard links in two directories at
// once never tear it: everything but the four values stays byte for byte.
TEST_F(MultiUserSettingsPosixTest, HostsSavingOneLinkedFileNeverTearIt) {
    ASSERT_EQ(::mkdir((dir / "a").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((dir / "b").c_str(), 0777), 0);
    std::string tail;
    for (int i = 0; tail.size() < 1'500'000; ++i) {
        tail += "[Section" + std::to_string(i) + "]\nKey=value " + std::to_string(i) + "\n";
    }
    const std::string first = dir / "a/settings.ini";
    const std::string second = dir / "b/settings.ini";
    WriteFile(first, "[General]\nAdditionalTypes=Start\n" + tail);
    ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
    std::vector<pid_t> hosts;
    for (const std::string& name : {first, second}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int round = 0; round < 30; ++round) {
                if (StatOf(name).st_size > 2 * static_cast<off_t>(tail.size())) {
                    ::_exit(1);  // torn: a tail joined to another
                }
                CMultiUser user;
                user.LoadTypes(name.c_str());
                user.SetType(name.substr(name.size() - 14, 1) + std::to_string(round), 1);
                user.SaveTypes(name.c_str());
            }
            ::_exit(0);
        }
        hosts.push_back(child);
    }
    for (const pid_t child : hosts) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string after = ReadFile(first);
    EXPECT_EQ(after, ReadFile(second));
    ASSERT_GE(after.size(), tail.size());
    EXPECT_EQ(after.substr(after.size() - tail.size()), tail);
    CMultiUser user;
    user.LoadTypes(first.c_str());
    EXPECT_EQ(user.multiTypes.front(), "Start");
    EXPECT_GE(user.multiTypes.size(), 2u);
}

// A "General" that runs into a hole larger than a snapshot holds (a sparse
// file, or a tail a crash left as zeros) reads as an unreadable file, in
// bounded memory: the load gives empty lists, a save writes nothing, and
// neither crashes or runs out of memory.
TEST_F(MultiUserSettingsPosixTest, ASectionLongerThanWhatCanBeHeldReadsAsUnreadable) {
    // A snapshot that holds 1 MB at most: the file's hole is larger.
    protoreg::platform::PosixCalls calls = protoreg::platform::RealPosixCalls();
    calls.maxHeldBytes = 1 << 20;
    protoreg::platform::ActivePosixCalls() = calls;
    const std::string head = "[General]\nAdditionalTypes=A\n";
    WriteFile(path, head);
    constexpr off_t kSize = off_t{8} << 20;
    ASSERT_EQ(::truncate(path.c_str(), kSize), 0);
    const ino_t before = StatOf(path).st_ino;
    CMultiUser user;
    user.LoadTypes(path.c_str());
    EXPECT_EQ(user.multiTypes, Names{});
    user.multiTypes = {"B"};
    user.SaveTypes(path.c_str());
    protoreg::platform::ActivePosixCalls() = protoreg::platform::RealPosixCalls();
    EXPECT_EQ(StatOf(path).st_ino, before);
    EXPECT_EQ(StatOf(path).st_size, kSize);
    EXPECT_EQ(ReadFile(path).substr(0, head.size()), head);
    // Where the limit leaves room, the same file loads.
    user.LoadTypes(path.c_str());
    EXPECT_EQ(user.multiTypes, Names{"A"});
}

// A file far larger than a snapshot holds loads wherever its sections are
// small: what "General" gives is taken once it is passed, so a scan that
// reads on for "ExtraKeys" (a load of an empty AdditionalTypes, or a load of
// both sections whole, as the tool shows a file) lets the rest pass through
// its window.
TEST_F(MultiUserSettingsPosixTest, AFileLargerThanWhatCanBeHeldLoadsWhereItsSectionsAreSmall) {
    protoreg::platform::PosixCalls calls = protoreg::platform::RealPosixCalls();
    calls.maxHeldBytes = 1 << 20;
    std::string filler = "[Other]\n";
    while (filler.size() < (std::size_t{4} << 20)) {
        filler += "Key" + std::to_string(filler.size()) + "=some value\n";
    }
    using Scope = protoreg::registry::SettingsFile::Scope;
    const struct {
        const char* name;
        std::string text;
        Scope scope;
        Names multi;
        std::string extraTypes;
    } cases[] = {
        {"both sections whole, no ExtraKeys",
         "[General]\nAdditionalTypes=A\n" + filler,
         Scope::Whole,
         {"A"},
         ""},
        {"both sections whole, ExtraKeys at the end",
         "[General]\nAdditionalTypes=A\n" + filler + "[ExtraKeys]\nAdditionalTypes=X\n",
         Scope::Whole,
         {"A"},
         "X"},
        {"the fallback, ExtraKeys at the end",
         "[General]\nAdditionalTypes=\n" + filler + "[ExtraKeys]\nAdditionalTypes=X,Y\n",
         Scope::AsNeeded,
         {"X", "Y"},
         "X,Y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.text);
        protoreg::platform::ActivePosixCalls() = calls;
        protoreg::registry::SettingsFile file =
            protoreg::registry::SettingsFile::OpenForLoad(path.c_str());
        CMultiUser user;
        const bool loaded = file.Load(user, c.scope);
        protoreg::platform::ActivePosixCalls() = protoreg::platform::RealPosixCalls();
        EXPECT_TRUE(loaded);
        EXPECT_EQ(user.multiTypes, c.multi);
        EXPECT_EQ(file.Context().extraTypes, c.extraTypes);
        EXPECT_TRUE(file.HasGeneral());
    }
}

// A read that fails in the middle of a save's scan leaves the file as it
// was and the host running (nothing of the text the scan held is used once
// the read failed).
TEST_F(MultiUserSettingsPosixTest, AReadErrorInTheMiddleOfASaveWritesNothing) {
    std::string text = "[General]\nAdditionalTypes=A\n";
    for (int i = 0; text.size() < 300'000; ++i) {
        text += "Key" + std::to_string(i) + "=value\n";
    }
    WriteFile(path, text);
    static int gReads = 0;
    gReads = 0;
    protoreg::platform::PosixCalls calls = protoreg::platform::RealPosixCalls();
    calls.read = [](int fd, void* data, std::size_t size) -> ssize_t {
        if (++gReads > 1) {
            errno = EIO;
            return -1;
        }
        return ::read(fd, data, size);
    };
    protoreg::platform::ActivePosixCalls() = calls;
    CMultiUser user;
    user.multiTypes = {"B"};
    user.SaveTypes(path.c_str());
    protoreg::platform::ActivePosixCalls() = protoreg::platform::RealPosixCalls();
    EXPECT_GT(gReads, 1);
    EXPECT_EQ(ReadFile(path), text);
}

// The causes of a failed save that need POSIX to set up: each leaves its
// errno, and the file as it was.
TEST_F(MultiUserSettingsPosixTest, AFailedSaveLeavesItsCauseInErrno) {
    static std::string gPath;
    gPath = path;
    const std::string old = "[General]\nAdditionalTypes=A\n";
    const struct {
        const char* name;
        std::function<int()> save;  // errno after it
        int outcome;
    } cases[] = {
        {"another saver holds the file past the wait",
         [&] {
             const int holder = HoldSaversLock(path);
             EXPECT_GE(holder, 0);
             protoreg::platform::PosixCalls calls = protoreg::platform::RealPosixCalls();
             calls.lockWaitMilliseconds = 50;
             protoreg::platform::ActivePosixCalls() = calls;
             CMultiUser user;
             user.SetType("B", 1);
             user.SaveTypes(path.c_str());
             const int outcome = errno;
             protoreg::platform::ActivePosixCalls() = protoreg::platform::RealPosixCalls();
             ::close(holder);
             return outcome;
         },
         EBUSY},
        {"another program changes the file at every attempt",
         [&] {
             protoreg::platform::PosixCalls calls = protoreg::platform::RealPosixCalls();
             calls.beforeReplace = [] {
                 const int fd = ::open(gPath.c_str(), O_WRONLY | O_APPEND);
                 EXPECT_EQ(::write(fd, ";\n", 2), 2);
                 ::close(fd);
             };
             protoreg::platform::ActivePosixCalls() = calls;
             CMultiUser user;
             user.SetType("B", 1);
             user.SaveTypes(path.c_str());
             const int outcome = errno;
             protoreg::platform::ActivePosixCalls() = protoreg::platform::RealPosixCalls();
             return outcome;
         },
         EAGAIN},
        {"a user who may not write the file",
         [&] {
             EXPECT_EQ(::chmod(path.c_str(), 0444), 0);
             const int status = RunUnprivileged([&] {
                 CMultiUser user;
                 user.SetType("B", 1);
                 user.SaveTypes(path.c_str());
                 ::_exit(errno == EACCES ? 0 : 1);
             });
             EXPECT_EQ(::chmod(path.c_str(), 0644), 0);
             return status == 0 ? EACCES : -status;
         },
         EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, old);
        errno = 0;
        EXPECT_EQ(c.save(), c.outcome);
        const std::string now = ReadFile(path);
        EXPECT_EQ(now.substr(0, old.size()), old);
        EXPECT_EQ(now.find("AdditionalTypes=A,B"), std::string::npos) << "the save took";
    }
}

// A save that finds its values in the file already is done by that read:
// it neither waits for another saver nor needs to be allowed to write, and
// the file stays as it is. Values that differ still meet both.
TEST_F(MultiUserSettingsPosixTest, ASaveOfValuesTheFileHoldsNeedsNoLockAndNoWriteAccess) {
    const std::string held =
        "[General]\nAdditionalTypes=A\nActiveTypes=\nGenerateTypes=\nRecordedProtocols=\n";
    const struct {
        const char* name;
        Names multi;
        int outcome;
    } cases[] = {
        {"the values the file holds", {"A"}, 0},
        {"other values", {"A", "B"}, EBUSY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, held);
        const int holder = HoldSaversLock(path);
        ASSERT_GE(holder, 0);
        protoreg::platform::PosixCalls calls = protoreg::platform::RealPosixCalls();
        calls.lockWaitMilliseconds = 50;
        protoreg::platform::ActivePosixCalls() = calls;
        CMultiUser user;
        user.multiTypes = c.multi;
        errno = -1;
        user.SaveTypes(path.c_str());
        const int outcome = errno;
        protoreg::platform::ActivePosixCalls() = protoreg::platform::RealPosixCalls();
        ::close(holder);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(ReadFile(path), held);
    }
    WriteFile(path, held);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const int status = RunUnprivileged([&] {
        CMultiUser user;
        user.multiTypes = {"A"};
        errno = -1;
        user.SaveTypes(path.c_str());
        ::_exit(errno == 0 ? 0 : 1);
    });
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(status, 0) << "a save that writes nothing needs no write access";
    EXPECT_EQ(ReadFile(path), held);
}

// A save opens nothing but a regular file, even to compare: a FIFO or a
// device opened for reading may let a waiting writer through or do what
// its driver does on an open.
TEST_F(MultiUserSettingsPosixTest, ASaveNeverOpensWhatIsNotARegularFile) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    CMultiUser user;
    user.multiTypes = {"A"};
    int outcome = 0;
    EXPECT_EQ(FileOpensOf([&] {
                  errno = 0;
                  user.SaveTypes(path.c_str());
                  outcome = errno;
              }),
              0);
    EXPECT_NE(outcome, 0) << "a FIFO is not saved";
}

}  // namespace
