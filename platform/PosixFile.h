// What the POSIX file code shares: descriptors that close themselves, looks
// at whether a name still leads to an open file, a wait that tries again for
// a while, the writes and flushes every writer makes (through the system-call
// seam, PosixCalls.h), how a directory or a name is opened to be looked at,
// and the problems (FileSystem.h) that a failed call or a file that is not
// regular makes. Internal to the file layer.
#ifndef PROTOREG_PLATFORM_POSIXFILE_H
#define PROTOREG_PLATFORM_POSIXFILE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "platform/FileSystem.h"

namespace protoreg::platform::posix {

using Clock = std::chrono::steady_clock;

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~FileDescriptor() { Reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closing keeps errno: a descriptor let go of on the way out of a
    // failure must not change the error that failure reports.
    void Reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            const int error = errno;
            ::close(fd_);
            errno = error;
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

// Whether two looks saw the same file.
bool SameFile(const struct stat& a, const struct stat& b);
bool SameTime(const struct timespec& a, const struct timespec& b);
// Whether the open file `fd` is still as a read found it (`read`): the same
// size, and the same modification and change times. Any write changes the
// change time, as does a change of owner, mode or attributes.
bool Unchanged(int fd, const struct stat& read);
// Whether `name` in `dir` is, right now, the file open as `fd`.
bool NameIsFile(int dir, const char* name, int fd);

void Pause(long milliseconds);

// Calls `attempt` until it returns true, or for `waitMilliseconds` at most,
// pausing a little longer each time, up to 5 ms: short enough that a waiter
// is seldom beaten to a lock that was let go by one who takes it again at
// once. Stops early when `attempt` sets `stop`.
template <typename Attempt>
bool Retry(long waitMilliseconds, Attempt attempt) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMilliseconds);
    bool stop = false;
    for (long pause = 1;; pause = std::min(pause * 2, 5L)) {
        if (attempt(stop)) {
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (stop || now >= deadline) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        Pause(std::min<long>(pause, static_cast<long>(left.count()) + 1));
    }
}

// Writes all of `bytes` at `offset`; a short write goes on where it stopped.
bool WriteAllAt(int fd, std::string_view bytes, off_t offset);
// Makes what was written to `fd` durable.
bool Sync(int fd);
bool TruncateTo(int fd, off_t size);

// How a directory, or a name looked at before it is opened, is opened: a
// path descriptor where the system has them, which needs no read permission
// (a directory that may be searched and written but not listed still takes
// a save) and opens nothing.
#ifdef O_PATH
constexpr int kPathFlags = O_PATH | O_CLOEXEC;
#else
constexpr int kPathFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif

// Opens a directory to work in; `flags` may add O_NOFOLLOW.
int OpenDirectory(int at, const char* path, int flags = 0);

// Splits "dir/name" into "dir/" (or "" for a bare name) and "name".
std::pair<std::string, std::string> SplitPath(std::string_view path);

// The problem of a system call that failed with `error`.
FileProblem SystemProblem(int error);
// The problem of a name that is not a regular file.
FileProblem NotRegular(const struct stat& st);

}  // namespace protoreg::platform::posix

#endif  // PROTOREG_PLATFORM_POSIXFILE_H
