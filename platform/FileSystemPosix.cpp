#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/PosixCalls.h"

namespace protoreg::platform {

PosixCalls RealPosixCalls() {
    return {
        [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
        [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); },
        [](int fd) { return ::fsync(fd); },
        [](const char* from, const char* to) { return ::rename(from, to); },
    };
}

PosixCalls& ActivePosixCalls() {
    static PosixCalls calls = RealPosixCalls();
    return calls;
}

namespace {

// Follow no more links than the kernel would.
constexpr int kMaxLinkHops = 40;

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void Reset(int fd) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    // Closes now and reports whether the close succeeded (it may report a
    // deferred write error).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// Removes the temporary file unless the rename took it.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }
    void Keep() { path_.clear(); }

  private:
    std::string path_;
};

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ActivePosixCalls().write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool Sync(int fd) {
    while (ActivePosixCalls().fsync(fd) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// "dir/" of "dir/name", or "" for a bare name.
std::string DirectoryPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path of the file that `path` finally names, following symbolic links.
// A link whose target does not exist yields that target. Nothing on error
// (a loop, an unreadable link).
std::optional<std::string> ResolveLinks(std::string path) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                return path;
            }
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) {
            return path;
        }
        std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
        for (;;) {
            const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
            if (length < 0) {
                return std::nullopt;
            }
            if (static_cast<std::size_t>(length) < target.size()) {
                target.resize(static_cast<std::size_t>(length));
                break;
            }
            target.resize(target.size() * 2);  // the link changed under us
        }
        path = !target.empty() && target.front() == '/' ? target : DirectoryPart(path) + target;
    }
    return std::nullopt;
}

// Creates a new, empty file beside `target` that no other process uses.
int CreateTemporary(const std::string& target, mode_t mode, std::string& name) {
    static std::atomic<unsigned> counter{0};
    const std::string dir = DirectoryPart(target);
    const std::string base = target.substr(dir.size());
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.%lx.tmp", static_cast<long>(::getpid()),
                      counter.fetch_add(1), static_cast<unsigned long>(now.tv_nsec));
        // A short stem keeps the name within the file system's limit.
        name = dir + "." + base.substr(0, 64) + suffix;
        const int fd = ActivePosixCalls().open(
            name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Writes `bytes` over the open file: the fallback where the directory allows
// no new file. Writes first and truncates after, so a shorter file is never
// cut before its new contents are in place.
bool RewriteInPlace(int fd, std::string_view bytes) {
    return ::lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, bytes) &&
           ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && Sync(fd);
}

void SyncDirectory(const std::string& target) {
    const std::string dir = DirectoryPart(target);
    FileDescriptor fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) {
        // The new file is in place either way; a failed flush of the
        // directory only leaves the rename's durability to the kernel.
        static_cast<void>(Sync(fd.get()));
    }
}

}  // namespace

FileContents ReadWholeFile(const char* path) {
    FileContents contents;
    FileDescriptor fd(
        ActivePosixCalls().open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
    if (!fd.valid()) {
        contents.status =
            errno == ENOENT || errno == ENOTDIR ? ReadStatus::Missing : ReadStatus::Unreadable;
        return contents;
    }
    contents.status = ReadStatus::Unreadable;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return contents;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return contents;
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    contents.status = ReadStatus::Ok;
    contents.bytes = std::move(bytes);
    return contents;
}

bool ReplaceFileDurably(const char* path, std::string_view bytes) {
    const std::optional<std::string> target = ResolveLinks(path);
    if (!target) {
        return false;
    }
    struct stat st {};
    const bool exists = ::stat(target->c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        return false;
    }
    // The explicit test of writability: a file the process may not write is
    // never replaced, even where the directory would allow the rename.
    FileDescriptor original;
    if (exists) {
        original.Reset(::open(target->c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
        if (!original.valid()) {
            return false;
        }
    }

    std::string temporaryName;
    FileDescriptor temporary(CreateTemporary(*target, exists ? 0600 : 0666, temporaryName));
    if (!temporary.valid()) {
        const bool directoryRefused = errno == EACCES || errno == EPERM;
        return exists && directoryRefused && RewriteInPlace(original.get(), bytes);
    }
    TemporaryFile guard(temporaryName);

    if (exists) {
        // Keep owner and group where the process may (root may; others may
        // keep at least a group they belong to). chown clears set-id bits, so
        // the mode comes after.
        if (::fchown(temporary.get(), st.st_uid, st.st_gid) != 0) {
            static_cast<void>(::fchown(temporary.get(), static_cast<uid_t>(-1), st.st_gid));
        }
        if (::fchmod(temporary.get(), st.st_mode & 07777) != 0) {
            return false;
        }
    }
    if (!WriteAll(temporary.get(), bytes) || !Sync(temporary.get()) || !temporary.Close()) {
        return false;
    }
    if (ActivePosixCalls().rename(guard.path().c_str(), target->c_str()) != 0) {
        // A file bind-mounted into place cannot be renamed over; the file
        // itself can still be rewritten.
        return exists && errno == EBUSY && RewriteInPlace(original.get(), bytes);
    }
    guard.Keep();
    SyncDirectory(*target);
    return true;
}

}  // namespace protoreg::platform
