// The lock that edits of one file take: parallel edits lose nothing, a host
// that takes the same lock holds an edit up for no longer than --wait, and a
// stranger can hold no edit up for longer either.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RunTool.h"
#include "platform/LockBytes.h"
#include "support/TestFiles.h"

namespace {

using protoreg::testing::Contains;
using protoreg::testing::Exists;
using protoreg::testing::ListDirectory;
using protoreg::testing::ReadFile;
using protoreg::testing::RunTool;
#if !defined(_WIN32)
using protoreg::testing::RunUnprivileged;
#endif
using protoreg::testing::StartTool;
using protoreg::testing::TempDir;
using protoreg::testing::ToolResult;
using protoreg::testing::WaitForTool;
using protoreg::testing::WriteFile;

const std::string kStart = "[General]\nAdditionalTypes=Start\nActiveTypes=Start\n";
constexpr const char* kBusy = ": the file is being edited by another process";

#if defined(_WIN32)

// An exclusive lock on the byte at `offset` of `file`, opened for writing, held until the
// object ends: LockFileEx, as the edit and the saves take it.
class HeldLock {
  public:
    HeldLock(const std::string& file, std::int64_t offset)
        : file_(::CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
        held_ = file_ != INVALID_HANDLE_VALUE &&
                ::LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                             &at) != 0;
    }
    ~HeldLock() { Release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return held_; }
    void Release() {
        if (file_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(file_);
            file_ = INVALID_HANDLE_VALUE;
        }
    }

  private:
    HANDLE file_;
    bool held_ = false;
};

#else

// A lock of the open file description of `type` on `length` bytes from
// `start` (0: to the end, however far), the file opened with `flags`.
int LockFile(const std::string& file, int flags, short type, off_t start = 0, off_t length = 0) {
    const int fd = ::open(file.c_str(), flags);
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? fd : -1;
}

// An exclusive lock of the open file description on the byte at `offset`
// of `file`,
// opened for writing, held until the object ends.
class HeldLock {
  public:
    HeldLock(const std::string& file, std::int64_t offset)
        : fd_(LockFile(file, O_WRONLY | O_CLOEXEC, F_WRLCK, static_cast<off_t>(offset), 1)) {}
    ~HeldLock() { Release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return fd_ >= 0; }
    void Release() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

#endif

struct ParallelCase {
    const char* name;
    std::vector<std::string> names;  // the file's names, used in turn
};

// Edits of one file by many runs at once take turns: none is lost, also
// where they reach the file through hard links in two directories.
TEST(ToolLockTest, ParallelEditsAllTakeEffect) {
    const ParallelCase cases[] = {
        {"one name", {"a/settings.ini"}},
        {"hard links in two directories", {"a/settings.ini", "b/settings.ini"}},
    };
    for (const ParallelCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(std::filesystem::create_directory(dir / "a"));
        ASSERT_TRUE(std::filesystem::create_directory(dir / "b"));
        WriteFile(dir / c.names[0], kStart);
        for (std::size_t i = 1; i < c.names.size(); ++i) {
            std::filesystem::create_hard_link(dir / c.names[0], dir / c.names[i]);
        }
        constexpr int kRuns = 24;
        std::vector<protoreg::testing::ToolProcess> children;
        for (int i = 0; i < kRuns; ++i) {
            const std::string path = dir / c.names[i % c.names.size()];
            children.push_back(StartTool({"enable", path, "T" + std::to_string(i)}));
        }
        for (const protoreg::testing::ToolProcess child : children) {
            EXPECT_EQ(WaitForTool(child), 0);
        }
        const ToolResult r = RunTool({"get", dir / c.names.back(), "active"});
        for (int i = 0; i < kRuns; ++i) {
            EXPECT_TRUE(Contains(r.out, "\nT" + std::to_string(i) + "\n")) << i;
        }
        EXPECT_EQ(ListDirectory(dir / "a"), std::vector<std::string>{"settings.ini"});
        EXPECT_EQ(ReadFile(dir / c.names[0]), ReadFile(dir / c.names.back()));
    }
}

// A host that holds the lock holds an edit up, for --wait at most; the edit
// then fails with nothing written.
TEST(ToolLockTest, AnEditWaitsForAHostThatHoldsTheLock) {
    TempDir dir;
    const std::string file = dir / "settings.ini";
    WriteFile(file, kStart);
    // The edit lock, taken as docs/saving.md tells a host to.
    HeldLock host(file, protoreg::platform::kEditLockByte);
    ASSERT_TRUE(host.held());
    ToolResult r = RunTool({"enable", "--wait", "0", file, "X"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err.rfind("protoreg: " + file + kBusy, 0), 0u) << r.err;
    EXPECT_EQ(ReadFile(file), kStart);
    // A dry run waits as the edit would, and says so as the edit does.
    const ToolResult preview = RunTool({"enable", "--dry-run", "--wait", "0", file, "X"});
    EXPECT_EQ(preview.status, r.status);
    EXPECT_EQ(preview.err, r.err);
    host.Release();
    r = RunTool({"enable", "--wait=0", file, "X"});
    EXPECT_EQ(r.status, 0) << r.err;
}

#if !defined(_WIN32)

// What a stranger tries to hold while an edit runs.
struct StrangerCase {
    const char* name;
    mode_t mode;  // of the settings file, which root owns
    int (*hold)(const std::string& dir, const std::string& file);  // -1: cannot
    bool holds;       // whether the stranger can take it at all
    bool keepsEdits;  // whether what it holds keeps the edit out (for --wait)
};

int FlockDirectory(const std::string& dir, const std::string&) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? fd : -1;
}

int FlockFile(const std::string&, const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? fd : -1;
}

int ReadLockFile(const std::string&, const std::string& file) {
    return LockFile(file, O_RDONLY, F_RDLCK);
}

int WriteLockFile(const std::string&, const std::string& file) {
    return LockFile(file, O_WRONLY, F_WRLCK);
}

// Root edits a file in a directory that anyone may read, while the user
// nobody holds what it can: no lock of the directory or of the file's name
// holds the edit up, and the edit lock itself it cannot take at all. A read
// lock on a file it may read cannot be told from an editor's lock by its
// byte; it makes the edit wait --wait seconds and fail, with nothing
// written and a message that says what holds it, but it can never make
// edits interleave or go ahead unlocked.
TEST(ToolLockTest, AStrangerCannotHoldAnEditUpForever) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a stranger's locks need root to run the edit";
    }
    const StrangerCase cases[] = {
        {"an flock on the directory", 0644, FlockDirectory, true, false},
        {"an flock on the file", 0644, FlockFile, true, false},
        {"the edit lock, which it cannot take", 0644, WriteLockFile, false, false},
        {"a read lock on a file it cannot read", 0640, ReadLockFile, false, false},
        {"a read lock on a file it may read", 0644, ReadLockFile, true, true},
    };
    for (const StrangerCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const std::string file = dir / "settings.ini";
        WriteFile(file, kStart);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        int ready[2];
        int stop[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(stop), 0);
        const pid_t stranger = ::fork();
        ASSERT_GE(stranger, 0);
        if (stranger == 0) {
            const char held =
                protoreg::testing::BecomeUnprivileged() && c.hold(dir.path(), file) >= 0 ? 'y'
                                                                                         : 'n';
            char done = 0;
            if (::write(ready[1], &held, 1) != 1 || ::read(stop[0], &done, 1) < 0) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        char held = 0;
        ASSERT_EQ(::read(ready[0], &held, 1), 1);
        const ToolResult r = RunTool({"enable", "--wait", "0", file, "X"});
        ASSERT_EQ(::write(stop[1], "x", 1), 1);
        EXPECT_EQ(WaitForTool(stranger), 0);
        for (const int fd : {ready[0], ready[1], stop[0], stop[1]}) {
            ::close(fd);
        }
        EXPECT_EQ(held, c.holds ? 'y' : 'n');
        if (c.keepsEdits) {
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(r.err, "protoreg: " + file +
                                 ": a read lock that a program which may only read the file "
                                 "holds keeps edits out (waited 0 s; see --wait)\n");
            EXPECT_EQ(ReadFile(file), kStart);
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(Contains(ReadFile(file), "ActiveTypes=Start,X\n"));
        }
    }
}

// Root's edits of a hard-linked file (rewritten in place) run four at a
// time while a user who may only read the file holds read locks on both
// lock bytes for a while. The edits wait for the reader and then take
// turns: every edit that says it was saved was, none that says it failed
// was, and none is lost.
TEST(ToolLockTest, AReadersLocksNeverLetEditsInterleave) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a reader's locks need another user than the editor";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string file = dir / "settings.ini";
    WriteFile(file, kStart);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(::link(file.c_str(), (dir / "second-name.ini").c_str()), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        const bool held =
            protoreg::testing::BecomeUnprivileged() &&
            LockFile(file, O_RDONLY, F_RDLCK, protoreg::platform::kEditLockByte, 2) >= 0;
        if (::write(ready[1], held ? "y" : "n", 1) != 1) {
            ::_exit(1);
        }
        ::usleep(500 * 1000);
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
    constexpr int kWorkers = 4;
    constexpr int kEdits = 20;
    std::vector<int> statuses(kWorkers * kEdits, -1);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int e = 0; e < kEdits; ++e) {
                const std::string name = "W" + std::to_string(w) + "E" + std::to_string(e);
                statuses[w * kEdits + e] = RunTool({"enable", "--wait", "30", file, name}).status;
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(WaitForTool(reader), 0);
    ::close(ready[0]);
    ::close(ready[1]);
    const std::string after = ReadFile(file);
    for (int w = 0; w < kWorkers; ++w) {
        for (int e = 0; e < kEdits; ++e) {
            const std::string name = "W" + std::to_string(w) + "E" + std::to_string(e);
            SCOPED_TRACE(name);
            const bool saved =
                Contains(after, "," + name + ",") || Contains(after, "," + name + "\n");
            EXPECT_EQ(statuses[w * kEdits + e], 0);
            EXPECT_TRUE(saved) << "lost";
        }
    }
}

// Hosts that edit under <protoreg/EditLock.h> (the example host) and the
// tool's edits, many at once on one file: every one that says it saved did,
// and nothing is lost.
TEST(ToolLockTest, HostsUnderTheEditLockAndToolEditsLoseNothing) {
    TempDir dir;
    const std::string file = dir / "settings.ini";
    WriteFile(file, kStart);
    constexpr int kEach = 15;
    const auto runHost = [&file](const std::string& type) {
        const pid_t child = ::fork();
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execl(PROTOREG_EDITING_HOST, PROTOREG_EDITING_HOST, file.c_str(), type.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return WaitForTool(child);
    };
    std::vector<std::string> names;
    std::vector<int> statuses;
    std::mutex guard;
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; ++w) {
        workers.emplace_back([&, w] {
            for (int e = 0; e < kEach; ++e) {
                const std::string name =
                    (w % 2 == 0 ? "Host" : "Tool") + std::to_string(w) + "E" + std::to_string(e);
                const int status = w % 2 == 0
                                       ? runHost(name)
                                       : RunTool({"enable", "--wait", "30", file, name}).status;
                const std::lock_guard<std::mutex> lock(guard);
                names.push_back(name);
                statuses.push_back(status);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    const std::string after = ReadFile(file);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(statuses[i], 0);
        EXPECT_TRUE(Contains(after, "," + names[i] + ",") || Contains(after, "," + names[i] + "\n"))
            << "lost";
    }
}

// A stranger's link in a shared, sticky directory such as /tmp leads an edit
// by root nowhere, whatever the system's protected-link setting: not to lock
// the file it names, and above all not to create it. An edit that follows it
// while taking its lock lets anyone who may write /tmp make root create an
// empty file of the stranger's choosing (/etc/nologin, say).
TEST(ToolLockTest, AStrangersLinkInASharedDirectoryLeadsNowhere) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as two users";
    }
    const struct {
        const char* name;
        bool targetExists;
    } cases[] = {
        {"a dangling link, with --create", false},
        {"a link to root's settings file, with --create", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir shared;
        ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
        TempDir rootsOwn;
        ASSERT_EQ(::chmod(rootsOwn.path().c_str(), 0755), 0);
        const std::string target = rootsOwn / "target.ini";
        if (c.targetExists) {
            WriteFile(target, kStart);
        }
        const std::string link = shared / "settings.ini";
        ASSERT_EQ(RunUnprivileged([&] {
                      if (::symlink(target.c_str(), link.c_str()) != 0) {
                          ::_exit(1);
                      }
                  }),
                  0);
        const ToolResult r = RunTool({"enable", "--create", "--wait", "0", link, "X"});
        EXPECT_EQ(r.status, 3) << r.err;
        if (c.targetExists) {
            EXPECT_EQ(ReadFile(target), kStart);
        } else {
            EXPECT_FALSE(Exists(target)) << "root created the stranger's target";
        }
        EXPECT_EQ(ListDirectory(rootsOwn.path()), c.targetExists
                                                      ? std::vector<std::string>{"target.ini"}
                                                      : std::vector<std::string>{});
    }
}

#endif

// A dry run takes the locks the edit takes, waits for them as the edit
// would, and lets them go: held by another edit or a save, the dry run fails
// as the edit fails; free, it shows the diff and writes nothing.
TEST(ToolLockTest, ADryRunWaitsForTheLocksAsTheEditWould) {
    const struct {
        const char* name;
        std::int64_t byte;
    } cases[] = {
        {"the edit lock held", protoreg::platform::kEditLockByte},
        {"the save lock held", protoreg::platform::kSaveLockByte},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir / "settings.ini";
        WriteFile(file, kStart);
        HeldLock holder(file, c.byte);
        ASSERT_TRUE(holder.held());
        const ToolResult held = RunTool({"enable", "--dry-run", "--wait", "0", file, "X"});
        const ToolResult edit = RunTool({"enable", "--wait", "0", file, "X"});
        holder.Release();
        EXPECT_EQ(held.status, 3);
        EXPECT_EQ(held.status, edit.status);
        EXPECT_EQ(held.err, edit.err);
        EXPECT_EQ(ReadFile(file), kStart);
        const ToolResult free = RunTool({"enable", "--dry-run", "--wait", "0", file, "X"});
        EXPECT_EQ(free.status, 0) << free.err;
        EXPECT_TRUE(Contains(free.out, "+ActiveTypes=Start,X")) << free.out;
        EXPECT_EQ(ReadFile(file), kStart);
        // The dry run let the locks go: the edit gets them at once.
        EXPECT_EQ(RunTool({"enable", "--wait", "0", file, "X"}).status, 0);
    }
}

}  // namespace
