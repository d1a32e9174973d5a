// The edit lock of a settings file, for a host that loads, changes and saves
// it while others (the protoreg tool, other hosts) may edit it too: held
// around the host's own LoadTypes, change and SaveTypes, it makes their
// edits take turns, so that none is lost. Header-only: nothing more is
// exported from the library.
//
//     protoreg::EditLock lock(path);
//     if (!lock.held()) {
//         report(lock.error().message());  // busy, missing, not allowed
//         return;
//     }
//     user.LoadTypes(path);
//     user.SetType("Citrix", 1);
//     user.SaveTypes(path);
//     if (const std::error_code failed = protoreg::LastOutcome()) { ... }
//
// The lock is the one the tool takes (docs/saving.md, "The locks"): a write
// lock of the open file description on the byte at offset 2^62 of the file
// (on Windows a LockFileEx range at the same offset), taken through the file
// opened for writing, so only who may write it can take it. The save's own
// lock is another byte, so the host's SaveTypes does not wait for its edit
// lock. Any lock in the way is waited for, a reader's read lock too, up to
// the wait given, and tried again meanwhile (never waited on without end).
// Once taken, the path is checked to still name the locked file (another
// save may have put a new file in its place); where it does not, the lock
// is taken on the file the path names now.
//
// Not thread-safe: one EditLock is used by one thread at a time.
#ifndef PROTOREG_EDITLOCK_H
#define PROTOREG_EDITLOCK_H

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace protoreg {

// The routine by which protoreg takes the byte locks of a settings file, the
// library's own saves and edits included: one implementation for both.
namespace lock_detail {

// The two bytes protoreg locks, far beyond the end of any real file.
constexpr std::int64_t kEditLockByte = std::int64_t{1} << 62;
constexpr std::int64_t kSaveLockByte = kEditLockByte + 1;

using Clock = std::chrono::steady_clock;

// How taking a lock went.
struct Locking {
    bool taken = false;
    bool byReader = false;  // not taken: a read lock was in the way
    int error = 0;          // not taken for another reason than a holder
};

#if defined(_WIN32)
using FileHandle = HANDLE;
#else
using FileHandle = int;
#endif

// Tries once to take the lock on `byte` of `file`. True when it is taken
// (or the file system has no locks, and the file is written without one);
// false with `held` where another holds it, with `error` otherwise.
inline bool TryLockByte(FileHandle file, std::int64_t byte, bool& held, bool& byReader,
                        int& error) {
    held = false;
    byReader = false;
#if defined(_WIN32)
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(byte) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(byte) >> 32);
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        return true;
    }
    const DWORD failed = ::GetLastError();
    if (failed == ERROR_NOT_SUPPORTED || failed == ERROR_INVALID_FUNCTION) {
        return true;
    }
    held = failed == ERROR_LOCK_VIOLATION || failed == ERROR_IO_PENDING;
    error = held ? 0 : static_cast<int>(failed);
    return false;
#else
#ifdef F_OFD_SETLK
    constexpr int kSetLock = F_OFD_SETLK;
    constexpr int kGetLock = F_OFD_GETLK;
#else
    constexpr int kSetLock = F_SETLK;
    constexpr int kGetLock = F_GETLK;
#endif
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(byte);
    lock.l_len = 1;
    struct flock holder = lock;
    if (::fcntl(file, kSetLock, &lock) == 0 || errno == ENOLCK || errno == EINVAL ||
        errno == ENOSYS) {
        return true;
    }
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
        error = errno;
        return false;
    }
    held = true;
    // Anyone who may read the file can take a read lock where a writer
    // would lock: it is waited for like any lock, and named when it stays.
    byReader = ::fcntl(file, kGetLock, &holder) == 0 && holder.l_type == F_RDLCK;
    return false;
#endif
}

// Takes the lock on `byte` of `file`, open for writing, waiting
// `waitMilliseconds` at most for whoever holds it: tried again and again,
// a little longer apart each time, up to 5 ms, so that a waiter is seldom
// beaten to a lock let go by one who takes it again at once.
inline Locking LockByte(FileHandle file, std::int64_t byte, long waitMilliseconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
    Locking locking;
    for (long pause = 1;; pause = std::min(pause * 2, 5L)) {
        bool held = false;
        if (TryLockByte(file, byte, held, locking.byReader, locking.error)) {
            locking.taken = true;
            locking.byReader = false;
            return locking;
        }
        const Clock::time_point now = Clock::now();
        if (!held || now >= deadline) {
            return locking;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min<long>(pause, static_cast<long>(left.count()) + 1)));
    }
}

}  // namespace lock_detail

class EditLock {
  public:
    // How long a lock is waited for by default, as the tool's --wait.
    static constexpr std::chrono::milliseconds kDefaultWait{30'000};

    // Takes the edit lock of the settings file at `path` (narrow text, as
    // LoadTypes takes it), waiting `wait` at most. held() tells whether it
    // was taken, error() why not.
    explicit EditLock(const std::string& path, std::chrono::milliseconds wait = kDefaultWait) {
        Take(path, wait);
    }
    explicit EditLock(const char* path, std::chrono::milliseconds wait = kDefaultWait)
        : EditLock(std::string(path != nullptr ? path : ""), wait) {}
    // Lets the lock go.
    ~EditLock() { Release(); }

    EditLock(EditLock&& other) noexcept
        : file_(std::exchange(other.file_, kNoFile)), error_(other.error_) {}
    EditLock& operator=(EditLock&& other) noexcept {
        if (this != &other) {
            Release();
            file_ = std::exchange(other.file_, kNoFile);
            error_ = other.error_;
        }
        return *this;
    }
    EditLock(const EditLock&) = delete;
    EditLock& operator=(const EditLock&) = delete;

    // Whether the lock is held.
    bool held() const { return file_ != kNoFile; }
    // Why it was not taken: the system's cause of a failed open (no such
    // file, not allowed), EBUSY (ERROR_BUSY) where another edit, a save or a
    // reader's lock held it past the wait; empty when held.
    std::error_code error() const { return error_; }

    // Lets the lock go now; held() is false afterwards.
    void Release() {
        if (file_ != kNoFile) {
#if defined(_WIN32)
            ::CloseHandle(file_);
#else
            ::close(file_);
#endif
            file_ = kNoFile;
        }
    }

  private:
#if defined(_WIN32)
    static inline const HANDLE kNoFile = INVALID_HANDLE_VALUE;
    static std::error_code Cause(DWORD error) {
        return std::error_code(static_cast<int>(error), std::system_category());
    }
    static std::error_code Busy() {
        return Cause(ERROR_BUSY);
    }
    static std::error_code Number(int error) {
        return std::error_code(error, std::system_category());
    }
    static HANDLE OpenForWriting(const std::string& path, std::error_code& error) {
        const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = Cause(::GetLastError());
        }
        return file;
    }
    // Whether `path` names the file open as `file` now.
    static bool NamesFile(const std::string& path, HANDLE file) {
        const HANDLE named = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (named == INVALID_HANDLE_VALUE) {
            return false;
        }
        BY_HANDLE_FILE_INFORMATION a{};
        BY_HANDLE_FILE_INFORMATION b{};
        const bool same =
            ::GetFileInformationByHandle(named, &a) && ::GetFileInformationByHandle(file, &b) &&
            a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
            a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
        ::CloseHandle(named);
        return same;
    }
    static void Close(HANDLE file) {
        ::CloseHandle(file);
    }
#else
    static constexpr int kNoFile = -1;
    static std::error_code Cause(int error) {
        return std::error_code(error, std::generic_category());
    }
    static std::error_code Busy() {
        return Cause(EBUSY);
    }
    static std::error_code Number(int error) {
        return Cause(error);
    }
    static int OpenForWriting(const std::string& path, std::error_code& error) {
        const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat st {};
        if (file < 0) {
            error = Cause(errno);
        } else if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
            error = Cause(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
            ::close(file);
            return kNoFile;
        }
        return file;
    }
    static bool NamesFile(const std::string& path, int file) {
        struct stat byName {};
        struct stat byFile {};
        return ::stat(path.c_str(), &byName) == 0 && ::fstat(file, &byFile) == 0 &&
               byName.st_dev == byFile.st_dev && byName.st_ino == byFile.st_ino;
    }
    static void Close(int file) {
        ::close(file);
    }
#endif

    void Take(const std::string& path, std::chrono::milliseconds wait) {
        using lock_detail::Clock;
        const Clock::time_point deadline = Clock::now() + wait;
        for (;;) {
            std::error_code failed;
            const lock_detail::FileHandle file = OpenForWriting(path, failed);
            if (file == kNoFile) {
                error_ = failed;
                return;
            }
            const auto left = std::max<long>(
                0, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         deadline - Clock::now())
                                         .count()));
            const lock_detail::Locking locking =
                lock_detail::LockByte(file, lock_detail::kEditLockByte, left);
            if (!locking.taken) {
                Close(file);
                error_ = locking.error != 0 ? Number(locking.error) : Busy();
                return;
            }
            // A save may have put a new file in place while we waited: then
            // that one is the file to lock.
            if (NamesFile(path, file)) {
                file_ = file;
                error_ = std::error_code();
                return;
            }
            Close(file);
            if (Clock::now() >= deadline) {
                error_ = Busy();
                return;
            }
        }
    }

    lock_detail::FileHandle file_ = kNoFile;
    std::error_code error_;
};

}  // namespace protoreg

#endif  // PROTOREG_EDITLOCK_H
