#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/InPlaceRewrite.h"
#include "platform/LockBytes.h"
#include "platform/PosixCalls.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace protoreg::platform {

namespace {

// Whether `attribute` is one that libattr's copy leaves out, as the system's
// xattr.conf says ("skip"): a new file could not carry it.
bool CopyLeavesOut(const char* attribute) {
    return ::attr_copy_action(attribute, nullptr) == ATTR_ACTION_SKIP;
}

// The names of the extended attributes of `fd`, NUL-separated; nothing when
// they cannot be listed. An empty string where the file system has none.
std::optional<std::string> AttributeNames(int fd) {
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP || errno == ENOSYS) {
                return std::string();
            }
            return std::nullopt;
        }
        std::string names(static_cast<std::size_t>(size), '\0');
        const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) {  // ERANGE: the list grew meanwhile
            return std::nullopt;
        }
    }
}

int CopyAccess(int from, int to) {
    const std::optional<std::string> fromNames = AttributeNames(from);
    const std::optional<std::string> toNames = AttributeNames(to);
    if (!fromNames || !toNames) {
        return -1;
    }
    // A file without extended attributes has no ACL either: where the new
    // file has none too (no default ACL of the directory reached it), the
    // permission bits are all there is to copy.
    if (fromNames->empty() && toNames->empty()) {
        struct stat st {};
        return ::fstat(from, &st) == 0 ? ::fchmod(to, st.st_mode & 07777) : -1;
    }
    for (std::size_t at = 0; at < fromNames->size(); at = fromNames->find('\0', at) + 1) {
        if (CopyLeavesOut(fromNames->c_str() + at)) {
            errno = ENOTSUP;
            return -1;
        }
    }
    // Extended attributes first: with the default check, attr_copy_fd leaves
    // the ACL attributes to perm_copy_fd, which sets the ACL and the mode
    // bits together so that the ACL mask and the group bits stay consistent.
    // perm_copy_fd also gives a file without an ACL the bare ACL of its mode
    // bits, which takes away the entries a default ACL gave the new file.
    if (::attr_copy_fd(nullptr, from, nullptr, to, nullptr, nullptr) != 0) {
        return -1;
    }
    return ::perm_copy_fd(nullptr, from, nullptr, to, nullptr);
}

}  // namespace

PosixCalls RealPosixCalls() {
    return {
        [](int dir, const char* name, int flags, mode_t mode) {
            return ::openat(dir, name, flags, mode);
        },
        [](int fd, void* data, std::size_t size) { return ::read(fd, data, size); },
        [](int fd, const void* data, std::size_t size, off_t offset) {
            return ::pwrite(fd, data, size, offset);
        },
        [](int fd) { return ::fsync(fd); },
        [](int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
            return ::renameat2(fromDir, from, toDir, to, flags);
        },
        CopyAccess,
        [](int fd, void* data, std::size_t size, off_t offset) {
            return ::pread(fd, data, size, offset);
        },
        [](int fd, off_t offset, off_t size) {
#ifdef FALLOC_FL_KEEP_SIZE
            return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, size);
#else
            errno = EOPNOTSUPP;
            return -1;
#endif
        },
        [](const char* path, int flags) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
            open_how how{};
            how.flags = static_cast<std::uint64_t>(flags);
            how.resolve = RESOLVE_NO_SYMLINKS;
            return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
#else
            static_cast<void>(path);
            static_cast<void>(flags);
            errno = ENOSYS;
            return -1;
#endif
        },
        nullptr,
        nullptr,
        FileSnapshot::kMaxHeldBytes,
    };
}

PosixCalls& ActivePosixCalls() {
    static PosixCalls calls = RealPosixCalls();
    return calls;
}

namespace {

using Clock = std::chrono::steady_clock;

// Follow no more links than the kernel would.
constexpr int kMaxLinkHops = 40;
// How often a save tries again to take the temporary name when other savers
// keep changing it.
constexpr int kTemporaryAttempts = 100;
// How long a save waits for a live saver of its own user that holds the
// temporary name before it takes an unnamed temporary instead. Another
// user's temporary is never waited for.
constexpr long kTemporaryWaitMilliseconds = 2'000;
// Files up to this size are read into memory from the heap (where the
// pages of an allocation are mapped as they are first written, and a
// process that loads again and again reuses warm ones); larger ones into
// room set aside from the system and taken as the reads fill it.
constexpr std::size_t kHeapRoomLimit = 64 * 1024 * 1024;
// Reads into fresh memory at least this large map its pages in one go.
constexpr std::size_t kPopulateFrom = 128 * 1024;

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

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the open file `fd` is still as a read found it (`read`): the same
// size, and the same modification and change times. Any write changes the
// change time, as does a change of owner, mode or attributes.
bool Unchanged(int fd, const struct stat& read) {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && SameFile(now, read) && now.st_size == read.st_size &&
           SameTime(now.st_mtim, read.st_mtim) && SameTime(now.st_ctim, read.st_ctim);
}

// Whether `name` in `dir` is, right now, the file open as `fd`.
bool NameIsFile(int dir, const char* name, int fd) {
    struct stat byName {};
    struct stat byFd {};
    return ::fstatat(dir, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &byFd) == 0 &&
           SameFile(byName, byFd);
}

void Pause(long milliseconds) {
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
    ::nanosleep(&pause, nullptr);
}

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

#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kGetLock = F_OFD_GETLK;
#else
constexpr int kSetLock = F_SETLK;
constexpr int kGetLock = F_GETLK;
#endif

// How taking a lock went.
struct Locking {
    bool taken = false;
    bool byReader = false;  // not taken: a read lock was in the way
    int error = 0;          // not taken for another reason than a holder
};

// Takes one of the locks of a file open for writing as `fd`: a write lock on
// `byte` (see LockBytes.h), held by this open file (so no other descriptor
// of the process can drop it), waiting `waitMilliseconds` at most for
// whoever holds it. Any lock in the way is waited for, a read lock too:
// only those who may write the file can take a write lock, but anyone who
// may read it can take a read lock. Going ahead past a read lock would let a
// mere reader switch the lock off and make saves interleave; waiting lets
// that reader only make saves wait, and then fail as Busy, saying it was a
// read lock. A file system without locks is written without one.
Locking LockByte(int fd, std::int64_t byte, long waitMilliseconds) {
    Locking locking;
    locking.taken = Retry(waitMilliseconds, [fd, byte, &locking](bool& stop) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(byte);
        lock.l_len = 1;
        struct flock held = lock;
        if (::fcntl(fd, kSetLock, &lock) == 0 || errno == ENOLCK || errno == EINVAL ||
            errno == ENOSYS) {
            return true;
        }
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
            locking.error = errno;
            stop = true;
            return false;
        }
        locking.byReader = ::fcntl(fd, kGetLock, &held) == 0 && held.l_type == F_RDLCK;
        return false;
    });
    if (locking.taken) {
        locking.byReader = false;
    }
    return locking;
}

Locking LockForSaving(int fd, long waitMilliseconds) {
    return LockByte(fd, kSaveLockByte, waitMilliseconds);
}

bool WriteAllAt(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t written = ActivePosixCalls().pwrite(fd, bytes.data(), bytes.size(), offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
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

bool TruncateTo(int fd, off_t size) {
    while (::ftruncate(fd, size) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

std::size_t PageSize() {
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t RoundUpToPage(std::size_t size) {
    const std::size_t page = PageSize();
    return size > std::numeric_limits<std::size_t>::max() - page ? size
                                                                 : (size + page - 1) / page * page;
}

// Maps the pages of [from, to) in one go, rather than one fault at a time
// inside the read that fills them.
void Populate(char* from, char* to) {
#ifdef MADV_POPULATE_WRITE
    const std::uintptr_t page = PageSize();
    const auto first = reinterpret_cast<std::uintptr_t>(from) & ~(page - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(to);
    if (last > first) {
        static_cast<void>(
            ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE));
    }
#else
    static_cast<void>(from);
    static_cast<void>(to);
#endif
}

// How much the first read of a file takes, and the window that a scan which
// lets go of what it has passed reads through. A scan that keeps everything
// reads as much again as it holds each time, up to kLargestRead, so that one
// that stops early has read little past its stop.
constexpr std::size_t kFirstRead = 64 * 1024;
constexpr std::size_t kLargestRead = 1024 * 1024;

// Writes a new file from its start, piece by piece. Ranges of the old file
// are copied through a buffer of up to a megabyte: on the common file
// systems that is faster than copy_file_range, which copies through the page
// cache a page at a time (and can share blocks only where the old and the new
// offsets agree within a block, which an edit seldom leaves). The kernel is
// asked to start writing out each megabyte as soon as it is in, so that the
// disk works while the rest is written; the flush at the end then waits for
// less. (Only a hint: the flush alone makes the file durable.)
class NewFileWriter {
  public:
    explicit NewFileWriter(int fd) : fd_(fd) {}

    bool Write(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::string_view part = bytes.substr(0, kChunk);
            if (!WriteAllAt(fd_, part, at_)) {
                return false;
            }
            Advance(static_cast<off_t>(part.size()));
            bytes.remove_prefix(part.size());
        }
        return true;
    }

    // Copies `size` bytes of `from` from `offset`, or with Piece::kToEnd all
    // of them up to its end as it is now. Fails when `from` ends before
    // `offset` or before the bytes to copy (it shrank meanwhile), or a read
    // or write fails. The holes of a sparse file stay holes: they are
    // passed over, not written.
    bool Copy(int from, off_t offset, std::uint64_t size) {
        struct stat st {};
        if (::fstat(from, &st) != 0) {
            return false;
        }
        const std::uint64_t length = size == Piece::kToEnd && st.st_size >= offset
                                         ? static_cast<std::uint64_t>(st.st_size - offset)
                                         : size;
        if (st.st_size < offset || length > static_cast<std::uint64_t>(st.st_size - offset)) {
            errno = ESTALE;  // the old file shrank after it was read
            return false;
        }
        const off_t end = offset + static_cast<off_t>(length);
        // Looking for data moves the file's position, which a reader of the
        // same descriptor goes on from.
        const off_t position = ::lseek(from, 0, SEEK_CUR);
        bool copied = true;
        while (copied && offset < end) {
            const off_t data = std::min(NextData(from, offset, end), end);
            if (data > offset) {
                Advance(data - offset);
                offset = data;
                continue;
            }
            const off_t hole = ::lseek(from, offset, SEEK_HOLE);
            const off_t stop = hole > offset ? std::min(hole, end) : end;
            copied = CopyData(from, offset, stop);
            offset = stop;
        }
        if (position >= 0) {
            const int error = errno;
            static_cast<void>(::lseek(from, position, SEEK_SET));
            errno = error;
        }
        return copied;
    }

    // Gives the new file its length where it ends in a hole, which nothing
    // was written to.
    bool Finish() {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 && (st.st_size >= at_ || TruncateTo(fd_, at_));
    }

  private:
    static constexpr std::size_t kChunk = 1024 * 1024;

    // Where the next data of `from` at or after `offset` starts: `end` where
    // only a hole follows, `offset` where the file system cannot tell.
    static off_t NextData(int from, off_t offset, off_t end) {
        const off_t data = ::lseek(from, offset, SEEK_DATA);
        if (data >= 0) {
            return data;
        }
        return errno == ENXIO ? end : offset;
    }

    // Copies [offset, end) of `from` through the buffer.
    bool CopyData(int from, off_t offset, off_t end) {
        if (!Buffer(static_cast<std::uint64_t>(end - offset))) {
            return false;
        }
        while (offset < end) {
            const auto want = static_cast<std::size_t>(
                std::min<std::uint64_t>(static_cast<std::uint64_t>(end - offset), bufferSize_));
            const ssize_t n = ActivePosixCalls().pread(from, buffer_.get(), want, offset);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n == 0) {
                errno = ESTALE;  // the old file shrank after it was read
            }
            if (n <= 0 || !Write(std::string_view(buffer_.get(), static_cast<std::size_t>(n)))) {
                return false;
            }
            offset += n;
        }
        return true;
    }

    // A copy buffer of kChunk bytes, or of `size` where that is less.
    bool Buffer(std::uint64_t size) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunk));
        if (bufferSize_ < wanted) {
            buffer_.reset(new (std::nothrow) char[wanted]);
            bufferSize_ = buffer_ ? wanted : 0;
        }
        if (buffer_ == nullptr) {
            errno = ENOMEM;
        }
        return buffer_ != nullptr;
    }

    void Advance(off_t written) {
        at_ += written;
#ifdef SYNC_FILE_RANGE_WRITE
        // The last megabyte is left to the flush, which follows at once
        // when it is the file's last.
        const auto chunk = static_cast<off_t>(kChunk);
        if (at_ - started_ >= 2 * chunk) {
            static_cast<void>(
                ::sync_file_range(fd_, started_, at_ - chunk - started_, SYNC_FILE_RANGE_WRITE));
            started_ = at_ - chunk;
        }
#endif
    }

    int fd_;
    off_t at_ = 0;       // where the next byte goes
    off_t started_ = 0;  // the writeback of the bytes before it has begun
    std::unique_ptr<char[]> buffer_;
    std::size_t bufferSize_ = 0;
};

// Writes `pieces` to `to` from offset 0: those in memory as they are, the
// ranges of the old file copied from `from`.
bool WritePieces(int from, int to, const Pieces& pieces) {
    NewFileWriter writer(to);
    for (const Piece& piece : pieces) {
        const bool written = piece.fromOldFile
                                 ? writer.Copy(from, static_cast<off_t>(piece.offset), piece.size)
                                 : writer.Write(piece.bytes);
        if (!written) {
            return false;
        }
    }
    return writer.Finish();
}

// Writes `pieces`, all in memory, to `to` from offset 0; fails for a range
// of an old file, where there is none.
bool WriteInMemory(int to, const Pieces& pieces) {
    if (CopiesOldFile(pieces)) {
        errno = EINVAL;
        return false;
    }
    return WritePieces(-1, to, pieces);
}

// Reads the whole of the open file `fd` into `into`.
bool ReadWhole(int fd, std::string& into) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    into.clear();
    into.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t n = ActivePosixCalls().pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        into.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

// Splits "dir/name" into "dir/" (or "" for a bare name) and "name".
std::pair<std::string, std::string> SplitPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {std::string(), std::string(path)};
    }
    return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

// Whether this process bypasses permission checks on files: root, or a
// process that holds the capability to override them. For such a caller the
// kernel's checks protect nothing, so a link is followed only to what its
// controller could reach (see FileSystem.h).
bool BypassesPermissions() {
    if (::geteuid() == 0) {
        return true;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    constexpr unsigned kOverride = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    return (data[0].effective & kOverride) != 0;
}

// A sticky directory that anyone may write: shared by users who do not
// trust one another.
bool IsSharedDirectory(const struct stat& dir) {
    return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

bool ReadLinkAt(int dir, const char* name, std::size_t sizeHint, std::string& target) {
    target.assign(sizeHint + 1, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(dir, name, target.data(), target.size());
        if (length < 0) {
            return false;
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return true;
        }
        target.assign(target.size() * 2, '\0');  // the link grew meanwhile
    }
}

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
int OpenDirectory(int at, const char* path, int flags = 0) {
    return ActivePosixCalls().openat(at, path, kPathFlags | O_DIRECTORY | flags, 0);
}

ReadStatus StatusOfOpenError(int error) {
    return error == ENOENT || error == ENOTDIR ? ReadStatus::Missing : ReadStatus::Unreadable;
}

// Errors for which the directory allows no new file where an in-place write
// of the existing file may still work.
bool RefusesNewFiles(int error) {
    return error == EACCES || error == EPERM || error == ENAMETOOLONG || error == EROFS;
}

// A name no other saver can guess: "." + the target's name +
// ".protoreg-" + 12 random letters and digits.
std::string UnpredictableName(const std::string& target) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[12] = {};
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // Unlikely; the name only needs to differ from the others in use,
        // and O_EXCL makes sure it does.
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const auto seed = static_cast<unsigned long>(now.tv_nsec) ^
                          (static_cast<unsigned long>(::getpid()) << 16);
        for (std::size_t i = 0; i < sizeof random; ++i) {
            random[i] = static_cast<unsigned char>(seed >> (i % 8 * 8)) ^
                        static_cast<unsigned char>(i * 37);
        }
    }
    std::string name = "." + target + ".protoreg-";
    for (const unsigned char byte : random) {
        name += kAlphabet[byte % (sizeof kAlphabet - 1)];
    }
    return name;
}

// Whether the directory `dir` keeps every name made in it (append-only): a
// temporary named there could never be removed again. Where the directory
// cannot be opened to ask, it is taken not to.
bool KeepsNames(int dir) {
    FileDescriptor readable(
        ActivePosixCalls().openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    int flags = 0;
    const int error = errno;
    const bool keeps = readable.valid() && ::ioctl(readable.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
                       (flags & FS_APPEND_FL) != 0;
    errno = error;
    return keeps;
}

// The temporary file of one save. Its name is "." + the target's name +
// ".protoreg-tmp" beside it, held with an exclusive flock for as long as
// this object lives, so that a save that dies leaves at most that one name
// behind, which the next save removes. Where that name is held by a live
// saver, by another user, or by something that is not a saver's file, the
// save takes an unnamed temporary (O_TMPFILE) instead, named only for the
// rename; where the file system has none, a file under an unpredictable
// name. A name is removed on destruction only while it is still this file,
// unless the rename took it.
class TemporaryFile {
  public:
    enum class Outcome {
        Ready,    // the temporary file is ours, empty, and locked
        Refused,  // the directory allows no temporary file here
        Failed,
    };

    TemporaryFile(int dir, const std::string& target)
        : dir_(dir), target_(target), fixedName_("." + target + ".protoreg-tmp") {}
    // A name that cannot be removed (a directory that keeps every name made
    // in it) is left holding nothing.
    ~TemporaryFile() {
        if (fd_.valid() && !renamed_ && !name_.empty() &&
            NameIsFile(dir_, name_.c_str(), fd_.get())) {
            const int error = errno;
            if (::unlinkat(dir_, name_.c_str(), 0) != 0) {
                static_cast<void>(::ftruncate(fd_.get(), 0));
            }
            errno = error;
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    Outcome Create(mode_t mode);
    int fd() const { return fd_.get(); }
    // Once renamed: the file, which its caller keeps open (and locked).
    FileDescriptor TakeRenamed() { return renamed_ ? std::move(fd_) : FileDescriptor(); }
    // Renames the temporary file to `target` (renameat2 `flags`), once it
    // is sure that the temporary's name still names this file. Returns 0,
    // or -1 with errno set.
    int RenameTo(const char* target, unsigned flags);
    // Puts the temporary file in place of `target`, which must be the file
    // that a read found as `read`, in one exchange of the two names; then
    // removes the old file.
    enum class Swap {
        Done,
        Changed,      // the old file changed at the last moment: nothing written
        Lost,         // as Changed, but the exchange could not be undone
        Unsupported,  // the file system has no exchange of names
        Refused,      // errno tells why
    };
    Swap SwapWith(const char* target, const struct stat& read);

  private:
    enum class Holder { Nobody, DeadSaver, Other };

    // Who holds the fixed name, which exists; a dead saver's file stays
    // locked by `held` so that it can be removed safely.
    Holder Judge(FileDescriptor& held);
    Outcome CreateUnnamed(mode_t mode);
    // Gives an unnamed temporary a name of its own.
    bool Name();

    int dir_;
    std::string target_;
    std::string fixedName_;
    std::string name_;  // the name in use; empty while the file has none
    FileDescriptor fd_;
    bool renamed_ = false;
};

TemporaryFile::Holder TemporaryFile::Judge(FileDescriptor& held) {
    const char* name = fixedName_.c_str();
    struct stat st {};
    if (::fstatat(dir_, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Holder::Nobody : Holder::Other;
    }
    if (!S_ISREG(st.st_mode)) {
        return Holder::Other;  // no saver makes links, directories or FIFOs
    }
    held.Reset(ActivePosixCalls().openat(
        dir_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
    if (!held.valid()) {
        // Not ours to look into: it cannot be proved dead.
        return errno == ENOENT ? Holder::Nobody : Holder::Other;
    }
    // Another user's file is never removed, nor waited for: that user's
    // next save removes what a save of theirs left. A live saver of our own
    // user holds its lock until its rename, and is waited for a little.
    if (st.st_uid != ::geteuid()) {
        return Holder::Other;
    }
    const int fd = held.get();
    if (!Retry(kTemporaryWaitMilliseconds, [fd](bool& stop) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                return true;
            }
            stop = errno != EWOULDBLOCK && errno != EINTR;
            return false;
        })) {
        return Holder::Other;
    }
    // Locked by us, and the name still names it: what a dead saver left.
    return NameIsFile(dir_, name, fd) ? Holder::DeadSaver : Holder::Nobody;
}

TemporaryFile::Outcome TemporaryFile::Create(mode_t mode) {
    const char* name = fixedName_.c_str();
    // The name is set before the file exists, so that nothing that fails
    // (memory included) can leave a file that the destructor does not know.
    name_ = fixedName_;
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        FileDescriptor fd(ActivePosixCalls().openat(
            dir_, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.valid()) {
            // Another saver may have taken our new file for a dead saver's
            // and removed it before we locked it; then start again.
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && NameIsFile(dir_, name, fd.get())) {
                fd_ = std::move(fd);
                return Outcome::Ready;
            }
            continue;
        }
        if (errno != EEXIST) {
            return RefusesNewFiles(errno) ? Outcome::Refused : Outcome::Failed;
        }
        FileDescriptor held;
        switch (Judge(held)) {
            case Holder::Nobody:
                continue;
            case Holder::Other:
                return CreateUnnamed(mode);
            case Holder::DeadSaver:
                // A directory that will not let a dead saver's file go
                // (append-only, say) would keep every temporary made in it:
                // write the file in place instead of leaving another.
                if (::unlinkat(dir_, name, 0) != 0 && errno != ENOENT) {
                    return Outcome::Refused;
                }
                continue;
        }
    }
    return CreateUnnamed(mode);
}

TemporaryFile::Outcome TemporaryFile::CreateUnnamed(mode_t mode) {
    name_.clear();
    // Such a file is named for the rename; where the directory would keep
    // that name, the file is written in place instead.
    if (KeepsNames(dir_)) {
        return Outcome::Refused;
    }
#ifdef O_TMPFILE
    fd_.Reset(ActivePosixCalls().openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (fd_.valid()) {
        return Outcome::Ready;
    }
    if (RefusesNewFiles(errno)) {
        return Outcome::Refused;
    }
#endif
    // No unnamed files here: a file under a name nobody can guess.
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        name_ = UnpredictableName(target_);
        fd_.Reset(ActivePosixCalls().openat(
            dir_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd_.valid()) {
            return Outcome::Ready;
        }
        if (errno != EEXIST) {
            name_.clear();
            return RefusesNewFiles(errno) ? Outcome::Refused : Outcome::Failed;
        }
    }
    name_.clear();
    return Outcome::Failed;
}

bool TemporaryFile::Name() {
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        std::string name = UnpredictableName(target_);
        int linked = ::linkat(fd_.get(), "", dir_, name.c_str(), AT_EMPTY_PATH);
        if (linked != 0 && errno != EEXIST) {
            // Linking a descriptor needs a privilege; its /proc name does not.
            const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
            linked = ::linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW);
        }
        if (linked == 0) {
            name_ = std::move(name);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

int TemporaryFile::RenameTo(const char* target, unsigned flags) {
    if (name_.empty() && !Name()) {
        return -1;
    }
    // Whoever may write the directory may have changed the name since.
    if (!NameIsFile(dir_, name_.c_str(), fd_.get())) {
        errno = ESTALE;
        return -1;
    }
    const int renamed = ActivePosixCalls().renameat(dir_, name_.c_str(), dir_, target, flags);
    renamed_ = renamed == 0 && (flags & RENAME_EXCHANGE) == 0;
    return renamed;
}

TemporaryFile::Swap TemporaryFile::SwapWith(const char* target, const struct stat& read) {
    if (RenameTo(target, RENAME_EXCHANGE) != 0) {
        return errno == EINVAL ? Swap::Unsupported : Swap::Refused;
    }
    // The temporary's name now stands for what `target` held just before:
    // it must be the file that was read, and no write may have reached it
    // since (the swap itself changes its change time, not its modification
    // time). Otherwise that write would be lost: the swap is undone.
    struct stat old {};
    const bool asRead = ::fstatat(dir_, name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                        SameFile(old, read) && old.st_size == read.st_size &&
                        SameTime(old.st_mtim, read.st_mtim);
    if (!asRead) {
        const bool undone =
            ActivePosixCalls().renameat(dir_, name_.c_str(), dir_, target, RENAME_EXCHANGE) == 0;
        return undone ? Swap::Changed : Swap::Lost;
    }
    renamed_ = true;
    ::unlinkat(dir_, name_.c_str(), 0);
    return Swap::Done;
}

// Gives the temporary file the owner and group of the old file. Returns
// false when the process may not: the new file would then belong to someone
// else than the old one.
bool CopyOwner(int to, const struct stat& old) {
    struct stat st {};
    if (::fstat(to, &st) != 0) {
        return false;
    }
    if (st.st_uid == old.st_uid && st.st_gid == old.st_gid) {
        return true;
    }
    return ::fchown(to, old.st_uid, old.st_gid) == 0;
}

// Whether the file system that holds `fd` writes every overwritten block
// anew (copy-on-write): there claiming space ahead does not cover an
// overwrite, which takes as much free space again as it writes.
bool CopiesOnWrite(const struct statfs& fs) {
    constexpr unsigned long kBtrfs = 0x9123683e;
    constexpr unsigned long kBcachefs = 0xca451a4e;
    constexpr unsigned long kZfs = 0x2fc12fc1;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return type == kBtrfs || type == kBcachefs || type == kZfs;
}

// 0 where a file of `size` bytes may be written by this process, or EFBIG
// where the file-size limit (ulimit -f) stops it: a write past it fails, or
// kills the process, part-way through.
int CheckFileSizeLimit(std::uint64_t size) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 0;
    }
    return size > static_cast<std::uint64_t>(limit.rlim_cur) ? EFBIG : 0;
}

// The steps of an in-place rewrite on a file open for writing.
class PosixInPlaceFile final : public InPlaceFile {
  public:
    explicit PosixInPlaceFile(int fd) : fd_(fd) {}

    int CheckRoom(std::uint64_t newSize, std::uint64_t rewritten) override {
        if (const int error = CheckFileSizeLimit(newSize)) {
            return error;
        }
        struct statfs fs {};
        if (rewritten == 0 || ::fstatfs(fd_, &fs) != 0 || !CopiesOnWrite(fs)) {
            return 0;
        }
        // The data written, and some room for the file system's own records
        // of it, which such file systems also write anew.
        const std::uint64_t needed = rewritten + rewritten / 16 + (std::uint64_t{1} << 20);
        const auto available =
            static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_bsize);
        return available < needed ? ENOSPC : 0;
    }
    Reserved Reserve(std::uint64_t size) override {
        if (size == 0) {
            return Reserved::Yes;
        }
        int reserved = 0;
        while ((reserved = ActivePosixCalls().reserve(fd_, 0, static_cast<off_t>(size))) != 0 &&
               errno == EINTR) {
        }
        if (reserved == 0) {
            return Reserved::Yes;
        }
        error_ = errno;
        return errno == EOPNOTSUPP || errno == ENOSYS ? Reserved::Unsupported : Reserved::Failed;
    }
    bool WriteAt(std::uint64_t offset, std::string_view bytes) override {
        return Kept(WriteAllAt(fd_, bytes, static_cast<off_t>(offset)));
    }
    bool Flush() override { return Kept(Sync(fd_)); }
    bool TruncateTo(std::uint64_t size) override {
        return Kept(platform::TruncateTo(fd_, static_cast<off_t>(size)));
    }
    int LastError() const override { return error_; }

  private:
    bool Kept(bool done) {
        if (!done) {
            error_ = errno;
        }
        return done;
    }

    int fd_;
    int error_ = 0;
};

// Makes a rename in `dir` durable. A directory that may not be read cannot
// be opened to flush it; the whole file system that holds `file` is flushed
// instead. Either way the new file is in place; a failed flush only leaves
// the rename's durability to the kernel.
void SyncDirectory(int dir, int file) {
    FileDescriptor readable(
        ActivePosixCalls().openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (readable.valid()) {
        static_cast<void>(Sync(readable.get()));
    } else {
        static_cast<void>(::syncfs(file));
    }
}

// Where a path led: the directory that holds the file, the file's name in
// it, and the file itself as it was opened and read.
struct ResolvedFile {
    FileDescriptor dir;
    std::string name;
    FileDescriptor file;    // invalid when the file is missing
    FileDescriptor writer;  // the file open for writing, when the caller may
    // The new file a replace put in its place, locked like `writer` from
    // before it took the name until the snapshot ends, so that the next
    // saver, who finds it there, waits until this one is done with it.
    FileDescriptor replacement;
    bool editLocked = false;   // `writer` holds the edit lock too
    struct stat st {};         // what fstat said of the file when it was read
    FileProblem problem;       // why the resolution found no file to read
    FileProblem writeProblem;  // why `writer` could not be opened
};

// Pushes the components of `path` onto `pending` so that the first comes
// off its back first; "" and "." are left out.
void PushComponents(std::string_view path, std::vector<std::string>& pending) {
    std::vector<std::string> components;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view component = path.substr(at, slash - at);
        if (!component.empty() && component != ".") {
            components.emplace_back(component);
        }
        at = slash + 1;
    }
    pending.insert(pending.end(), components.rbegin(), components.rend());
}

// `name` in the directory shown as `dir` ("" for the working directory).
std::string Joined(const std::string& dir, const std::string& name) {
    if (dir.empty()) {
        return name;
    }
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// One walk of a path: the links followed so far, and for a caller who
// bypasses permission checks, those whose targets are still being walked,
// each to be checked against what it leads to.
struct Walk {
    struct Link {
        std::size_t depth;  // the target is reached when `pending` is back to this size
        // Who controls the link: the directory's owner, who may always
        // rename and replace what it holds, and in a directory that others
        // may write too (group or other write bits, which an ACL granting
        // write also sets), the link's owner, who put it there. The same
        // user twice where there is only one.
        uid_t controller;
        uid_t alsoController;
        std::string path;
    };

    int hops = 0;
    const bool bypasses = BypassesPermissions();
    const uid_t caller = ::geteuid();
    std::vector<Link> open;
    std::vector<Link> final;  // the links of the last component
    FileProblem problem;

    bool Refuse(const Link& link, const FileProblem::LinkRule rule, uid_t targetOwner) {
        problem.kind = FileProblem::Kind::LinkRefused;
        problem.error = EACCES;
        problem.rule = rule;
        problem.link = link.path;
        problem.linkOwner = link.controller;
        problem.targetOwner = targetOwner;
        return false;
    }
    // `where`: the name on the path at which it failed, unless the file.
    bool Failed(int error, std::string where = std::string()) {
        problem.kind = FileProblem::Kind::System;
        problem.error = error;
        problem.missing = error == ENOENT;
        // Where the path itself is broken: a missing directory, or a name on
        // the way that is no directory.
        if (error == ENOENT || error == ENOTDIR) {
            problem.at = std::move(where);
        }
        return false;
    }
    // Checks the links whose targets end here, at `reached`: each must lead
    // to what its controller owns.
    bool Reached(std::size_t depth, int reached, std::vector<Link>& links) {
        while (!links.empty() && links.back().depth >= depth) {
            struct stat st {};
            if (::fstat(reached, &st) != 0) {
                return Failed(errno);
            }
            // Each controller must own what the link leads to; root could
            // have reached anything.
            for (const uid_t controller : {links.back().controller, links.back().alsoController}) {
                if (controller != 0 && st.st_uid != controller) {
                    problem.toDirectory = S_ISDIR(st.st_mode);
                    Link refused = links.back();
                    refused.controller = controller;
                    return Refuse(refused, FileProblem::LinkRule::OwnerMismatch, st.st_uid);
                }
            }
            links.pop_back();
        }
        return true;
    }
};

// Reads the link `name` in `dir` (shown as `at`), where its rule lets it be
// followed and no more than kMaxLinkHops links have been. For a caller who
// bypasses permission checks, the link is added to `links`, to be checked
// against what it leads to once its target is reached, at `depth`.
std::optional<std::string> LinkToFollow(int dir, const std::string& at, const std::string& name,
                                        Walk& walk, std::vector<Walk::Link>& links,
                                        std::size_t depth) {
    struct stat link {};
    struct stat holder {};
    std::string target;
    if (::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(dir, &holder) != 0) {
        walk.Failed(errno, Joined(at, name));
        return std::nullopt;
    }
    if (!S_ISLNK(link.st_mode)) {
        walk.Failed(ENOTDIR, Joined(at, name));
        return std::nullopt;
    }
    if (++walk.hops > kMaxLinkHops) {
        walk.Failed(ELOOP);
        return std::nullopt;
    }
    const bool shared = IsSharedDirectory(holder);
    if (walk.bypasses) {
        const bool writableByOthers = (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        links.push_back({depth, holder.st_uid, writableByOthers ? link.st_uid : holder.st_uid,
                         Joined(at, name)});
    } else if (shared && link.st_uid != walk.caller && link.st_uid != holder.st_uid) {
        walk.Refuse({depth, link.st_uid, link.st_uid, Joined(at, name)},
                    FileProblem::LinkRule::SharedDirectory, holder.st_uid);
        return std::nullopt;
    }
    if (!ReadLinkAt(dir, name.c_str(), static_cast<std::size_t>(link.st_size), target)) {
        walk.Failed(errno);
        return std::nullopt;
    }
    return target;
}

// Opens the directory `path` names, relative to `start` (an absolute path
// starts at the root), one component at a time; `at` shows where the walk
// is, for messages. The links on the way are followed by hand, as the last
// component's are, by the rules of Walk. Returns an invalid descriptor, with
// walk.problem set, where the path leads nowhere (ENOENT, ENOTDIR) or a link
// may not be followed.
FileDescriptor OpenDirectoryAlong(int start, std::string_view path, std::string& at, Walk& walk) {
    std::vector<std::string> pending;
    PushComponents(path, pending);
    const bool absolute = !path.empty() && path.front() == '/';
    if (absolute) {
        at = "/";
    }
    FileDescriptor dir(OpenDirectory(absolute ? AT_FDCWD : start, absolute ? "/" : "."));
    if (!dir.valid()) {
        walk.Failed(errno);
        return dir;
    }
    const std::size_t outer = walk.open.size();
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        FileDescriptor next(OpenDirectory(dir.get(), name.c_str(), O_NOFOLLOW));
        if (next.valid()) {
            dir = std::move(next);
            at = Joined(at, name);
        } else {
            if (errno != ENOTDIR && errno != ELOOP) {
                walk.Failed(errno, Joined(at, name));
                return FileDescriptor();
            }
            const std::optional<std::string> target =
                LinkToFollow(dir.get(), at, name, walk, walk.open, pending.size());
            if (!target) {
                return FileDescriptor();
            }
            if (!target->empty() && target->front() == '/') {
                dir.Reset(OpenDirectory(AT_FDCWD, "/"));
                at = "/";
                if (!dir.valid()) {
                    walk.Failed(errno);
                    return dir;
                }
            }
            PushComponents(*target, pending);
        }
        if (walk.open.size() > outer && !walk.Reached(pending.size(), dir.get(), walk.open)) {
            return FileDescriptor();
        }
    }
    return dir;
}

// The problem of a name that is not a regular file.
FileProblem NotRegular(const struct stat& st) {
    FileProblem problem;
    problem.kind = FileProblem::Kind::NotRegular;
    problem.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return problem;
}

// Resolves `path` to a directory, a name and the file open for reading
// (Ok), or to a directory and the name of a file to create (Missing).
// Nothing but a regular file is opened: the name is looked at through a
// path descriptor first, so that no device or FIFO is ever opened. Sets
// resolved.problem where the path leads to no file that may be read.
ReadStatus Resolve(const char* path, ResolvedFile& resolved) {
    auto [directory, name] = SplitPath(path);
    Walk walk;
    std::string at;
    const auto failed = [&resolved, &walk](ReadStatus status) {
        resolved.problem = walk.problem;
        return status;
    };
    resolved.dir = OpenDirectoryAlong(AT_FDCWD, directory.empty() ? "." : directory, at, walk);
    if (!resolved.dir.valid()) {
        return failed(walk.problem.kind == FileProblem::Kind::System
                          ? StatusOfOpenError(walk.problem.error)
                          : ReadStatus::Unreadable);
    }
    // A name that other savers give to a new file now and then is looked at
    // again, as many times as it takes, up to a bound.
    for (int look = 0; !name.empty() && look < kTemporaryAttempts; ++look) {
        const int dir = resolved.dir.get();
        FileDescriptor found(
            ActivePosixCalls().openat(dir, name.c_str(), kPathFlags | O_NOFOLLOW, 0));
        struct stat st {};
        if (!found.valid() || ::fstat(found.get(), &st) != 0) {
            if (errno != ENOENT) {
                walk.Failed(errno);
                return failed(ReadStatus::Unreadable);
            }
            // A file to create: where links led here, in a directory of
            // their controllers'.
            if (!walk.Reached(0, dir, walk.final)) {
                resolved.dir.Reset();
                return failed(ReadStatus::Unreadable);
            }
            resolved.name = std::move(name);
            resolved.problem.kind = FileProblem::Kind::System;
            resolved.problem.error = ENOENT;
            resolved.problem.missing = true;
            return ReadStatus::Missing;
        }
        if (S_ISLNK(st.st_mode)) {
            const std::optional<std::string> target =
                LinkToFollow(dir, at, name, walk, walk.final, 0);
            auto [targetDirectory, targetName] = SplitPath(target.value_or(""));
            FileDescriptor next;
            if (target && targetDirectory.empty()) {
                next.Reset(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
                if (!next.valid()) {
                    walk.Failed(errno);
                }
            } else if (target) {
                // From the link's directory, where `at` stands.
                next = OpenDirectoryAlong(dir, targetDirectory, at, walk);
            }
            if (!next.valid()) {
                const ReadStatus status = walk.problem.kind == FileProblem::Kind::System
                                              ? StatusOfOpenError(walk.problem.error)
                                              : ReadStatus::Unreadable;
                resolved.dir.Reset();  // nowhere to create a file either
                return failed(status);
            }
            resolved.dir = std::move(next);
            name = std::move(targetName);
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            resolved.problem = NotRegular(st);
            return ReadStatus::Unreadable;
        }
        if (!walk.Reached(0, found.get(), walk.final)) {
            return failed(ReadStatus::Unreadable);
        }
        resolved.file.Reset(ActivePosixCalls().openat(
            dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
        struct stat opened {};
        if (!resolved.file.valid()) {
            if (errno == ENOENT) {
                continue;  // gone between the two looks
            }
            walk.Failed(errno);
            return failed(ReadStatus::Unreadable);
        }
        if (::fstat(resolved.file.get(), &opened) != 0 || !SameFile(opened, st)) {
            resolved.file.Reset();
            continue;  // the name was given to another file between the two looks
        }
        resolved.name = std::move(name);
        return ReadStatus::Ok;
    }
    // A path that ends in '/', or a name that never settles.
    walk.Failed(name.empty() ? EISDIR : ESTALE);
    return failed(ReadStatus::Unreadable);
}

// Locks the new file `fd` as the file that was read is locked, before it
// takes the name: nobody else has it open to lock it, so this cannot wait.
bool LockAsRead(const ResolvedFile& read, int fd) {
    const bool locked =
        LockForSaving(fd, 0).taken && (!read.editLocked || LockByte(fd, kEditLockByte, 0).taken);
    if (!locked) {
        errno = EAGAIN;
    }
    return locked;
}

// How a replace ended, and for a failure, the error number of its cause.
struct Outcome {
    enum class Kind {
        Done,
        Failed,
        Outdated,  // the file changed after the read: nothing written
    };
    Kind kind = Kind::Done;
    int error = 0;
    bool damaged = false;  // Failed in the middle of an in-place rewrite: a mix is left
};

Outcome Done() {
    return {Outcome::Kind::Done, 0, false};
}
Outcome Outdated() {
    return {Outcome::Kind::Outdated, 0, false};
}
// Called as Failure(errno) right where the step failed.
Outcome Failure(int error) {
    return {Outcome::Kind::Failed, error != 0 ? error : EIO, false};
}

// The size of the new file that `pieces` make, the ranges of the old file
// as large as the old file `old` holds them.
std::uint64_t NewSize(const Pieces& pieces, const struct stat& old) {
    std::uint64_t size = 0;
    const auto oldSize = static_cast<std::uint64_t>(old.st_size);
    for (const Piece& piece : pieces) {
        if (!piece.fromOldFile) {
            size += piece.bytes.size();
        } else if (piece.size != Piece::kToEnd) {
            size += piece.size;
        } else if (piece.offset < oldSize) {
            size += oldSize - piece.offset;
        }
    }
    return size;
}

// Creates the file `name` in `dir` from `pieces`: as the process's umask and
// the directory's default ACL say, and never over a file that appeared
// meanwhile.
Outcome CreateFile(ResolvedFile& missing, const Pieces& pieces) {
    if (CopiesOldFile(pieces)) {
        return Failure(EINVAL);  // there is no old file to copy from
    }
    if (const int error = CheckFileSizeLimit(SizeOf(pieces))) {
        return Failure(error);
    }
    const int dir = missing.dir.get();
    const std::string& name = missing.name;
    TemporaryFile temporary(dir, name);
    if (temporary.Create(0666) != TemporaryFile::Outcome::Ready ||
        !LockAsRead(missing, temporary.fd()) || !WriteInMemory(temporary.fd(), pieces) ||
        !Sync(temporary.fd())) {
        return Failure(errno);
    }
    int renamed = temporary.RenameTo(name.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EINVAL) {
        // The file system cannot refuse to replace: check by hand.
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
            return Outdated();
        }
        renamed = temporary.RenameTo(name.c_str(), 0);
    }
    if (renamed != 0) {
        return errno == EEXIST ? Outdated() : Failure(errno);
    }
    SyncDirectory(dir, temporary.fd());
    missing.replacement = temporary.TakeRenamed();
    return Done();
}

// Whether the file that was read is still at its name, as it was read.
bool StillAsRead(const ResolvedFile& read) {
    return Unchanged(read.file.get(), read.st) &&
           NameIsFile(read.dir.get(), read.name.c_str(), read.file.get());
}

// Rewrites the file that was read in place to hold `pieces`. The old file is
// read into memory first: the bytes that the new contents take may move,
// and a write that fails part-way puts the old ones back. They must still
// be the bytes the caller read.
Outcome ReplaceInPlace(const ResolvedFile& read, const Pieces& pieces) {
    std::string old;
    try {
        if (!ReadWhole(read.file.get(), old)) {
            return Failure(errno);
        }
    } catch (const std::exception&) {
        return Failure(ENOMEM);  // a file larger than this process can hold
    }
    if (!StillAsRead(read)) {
        return Outdated();
    }
    const std::optional<Pieces> contents = InMemory(pieces, old);
    if (!contents) {
        return Failure(EINVAL);  // a range that the file as read does not hold
    }
    PosixInPlaceFile file(read.writer.get());
    int error = 0;
    switch (RewriteInPlace(file, old, *contents, error)) {
        case Rewrite::Done:
            return Done();
        case Rewrite::Failed:
            break;
        case Rewrite::Damaged: {
            Outcome damaged = Failure(error);
            damaged.damaged = true;
            return damaged;
        }
    }
    return Failure(error);
}

// How the new file for an atomic replace came out.
struct Prepared {
    enum class Kind {
        Ready,    // written, flushed, and given all the old file had
        InPlace,  // a new file cannot be all the old one was: write into the old one
        Failed,
    };
    Kind kind;
    int error = 0;  // for Failed
};

// Writes `pieces` into `temporary`, beside the file that was read, and gives
// it the old file's owner, group, access rules and attributes.
Prepared WriteTemporary(ResolvedFile& read, TemporaryFile& temporary, const Pieces& pieces) {
    switch (temporary.Create(0600)) {
        case TemporaryFile::Outcome::Ready:
            break;
        case TemporaryFile::Outcome::Refused:
            return {Prepared::Kind::InPlace};
        case TemporaryFile::Outcome::Failed:
            return {Prepared::Kind::Failed, errno};
    }
    // The new file takes the name locked, by this save and by the caller's
    // edit lock: nobody else has it open to lock it, so this cannot wait.
    if (!LockAsRead(read, temporary.fd()) ||
        !WritePieces(read.file.get(), temporary.fd(), pieces)) {
        return {Prepared::Kind::Failed, errno};
    }
    // Owner first: chown clears set-id bits, which the permission copy then
    // restores. Where any of it cannot be copied, the new file would grant or
    // deny what the old one did not: keep the old file and write into it.
    if (!CopyOwner(temporary.fd(), read.st) ||
        ActivePosixCalls().copyAccess(read.file.get(), temporary.fd()) != 0) {
        return {Prepared::Kind::InPlace};
    }
    if (!Sync(temporary.fd())) {
        return {Prepared::Kind::Failed, errno};
    }
    return {Prepared::Kind::Ready};
}

// Gives the name of the file that was read to `temporary`, which holds
// `pieces`, and flushes the directory.
Outcome TakeName(ResolvedFile& read, TemporaryFile& temporary, const Pieces& pieces) {
    // An exchange of the names, rather than a rename over the file, so that
    // a write another program makes at the very last moment is seen and not
    // lost; a plain rename where the file system cannot exchange.
    TemporaryFile::Swap swap = temporary.SwapWith(read.name.c_str(), read.st);
    if (swap == TemporaryFile::Swap::Unsupported && temporary.RenameTo(read.name.c_str(), 0) == 0) {
        swap = TemporaryFile::Swap::Done;
    }
    switch (swap) {
        case TemporaryFile::Swap::Done:
            break;
        case TemporaryFile::Swap::Changed:
            return Outdated();
        case TemporaryFile::Swap::Lost:
            return Failure(errno);
        case TemporaryFile::Swap::Unsupported:
        case TemporaryFile::Swap::Refused: {
            // A sticky directory where the file is not ours, a directory
            // that keeps its names, or a file bind-mounted into place: the
            // file itself can still be written.
            const int error = errno;
            const bool refused = error == EACCES || error == EPERM || error == EBUSY;
            return refused ? ReplaceInPlace(read, pieces) : Failure(error);
        }
    }
    SyncDirectory(read.dir.get(), temporary.fd());
    read.replacement = temporary.TakeRenamed();
    return Done();
}

// Replaces the file that was read, `read`, by `pieces`: atomically where a
// new file can be all the old one was, in place otherwise.
Outcome ReplaceFile(ResolvedFile& read, const Pieces& pieces) {
    // Only a file the process may write is ever replaced, even where the
    // directory would allow the rename.
    if (!read.writer.valid()) {
        return Failure(read.writeProblem.error != 0 ? read.writeProblem.error : EBADF);
    }
    if (!StillAsRead(read)) {
        return Outdated();
    }
    // A write past the file-size limit would fail, or kill the process,
    // part-way through: refused before anything is written.
    if (const int error = CheckFileSizeLimit(NewSize(pieces, read.st))) {
        return Failure(error);
    }
    if (read.st.st_nlink > 1) {
        return ReplaceInPlace(read, pieces);  // a new file would split the linked names
    }
    TemporaryFile temporary(read.dir.get(), read.name);
    const Prepared prepared = WriteTemporary(read, temporary, pieces);
    switch (prepared.kind) {
        case Prepared::Kind::Ready:
            break;
        case Prepared::Kind::InPlace:
            return ReplaceInPlace(read, pieces);
        case Prepared::Kind::Failed:
            // A copy of the old file fails where another writer cut it short.
            return StillAsRead(read) ? Failure(prepared.error) : Outdated();
    }
    if (ActivePosixCalls().beforeRename != nullptr) {
        ActivePosixCalls().beforeRename();
    }
    // What was copied must still be what was read, and the name must still
    // be that file.
    if (!StillAsRead(read)) {
        return Outdated();
    }
    return TakeName(read, temporary, pieces);
}

// How opening a resolved file for saving went.
enum class Opening {
    Ready,    // open for writing and locked, or not writable by the caller
    Renamed,  // the name was given to another file meanwhile: resolve again
    Busy,     // the locks were held past the wait
};

// Opens the file `resolved` names for writing, where the caller may, and
// takes the savers' lock on it (the edit lock first for an edit).
Opening OpenForSaving(ResolvedFile& resolved, bool edit, Clock::time_point deadline,
                      FileProblem& busy) {
    resolved.writer.Reset(
        ActivePosixCalls().openat(resolved.dir.get(), resolved.name.c_str(),
                                  O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    if (!resolved.writer.valid()) {
        // Not writable by the caller (a replace will refuse it), or the name
        // changed between the two opens.
        resolved.writeProblem.kind = FileProblem::Kind::System;
        resolved.writeProblem.error = errno;
        return errno == ENOENT || errno == ELOOP ? Opening::Renamed : Opening::Ready;
    }
    struct stat written {};
    if (::fstat(resolved.writer.get(), &written) != 0 || !SameFile(written, resolved.st)) {
        resolved.writer.Reset();
        return Opening::Renamed;
    }
    // The edit lock first, then the savers': the order every edit keeps,
    // so that an edit never holds one while it waits for the other.
    const auto left = [deadline] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        return std::max<long>(0, static_cast<long>(ms.count()));
    };
    resolved.editLocked = edit;
    Locking locking;
    if (edit) {
        locking = LockByte(resolved.writer.get(), kEditLockByte, left());
    }
    if (!edit || locking.taken) {
        locking = LockForSaving(resolved.writer.get(), left());
    }
    if (!locking.taken) {
        busy.kind = FileProblem::Kind::Busy;
        busy.error = locking.error != 0 ? locking.error : EWOULDBLOCK;
        busy.byReader = locking.byReader;
        if (locking.error != 0) {
            busy.kind = FileProblem::Kind::System;
        }
        return Opening::Busy;
    }
    // While we waited, the saver before us may have put a new file in place:
    // then that one is the file to read. Either way, what the read sees is
    // what the replace compares with.
    return NameIsFile(resolved.dir.get(), resolved.name.c_str(), resolved.file.get()) &&
                   ::fstat(resolved.file.get(), &resolved.st) == 0
               ? Opening::Ready
               : Opening::Renamed;
}

}  // namespace

std::size_t HeldBytesLimit() {
    return ActivePosixCalls().maxHeldBytes;
}

std::size_t ReadBuffer::Reserve(std::size_t capacity) {
    Release();
    if (capacity == 0) {
        return 0;
    }
    if (capacity > kHeapRoomLimit) {
        // Address space only: nothing is committed until Use. Where there
        // is not that much of it, as much as there is.
        for (std::size_t room = RoundUpToPage(capacity); room > kHeapRoomLimit; room /= 2) {
            void* mapped = ::mmap(nullptr, room, PROT_NONE,
                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (mapped != MAP_FAILED) {
                data_ = static_cast<char*>(mapped);
                capacity_ = std::min(room, capacity);
                mapped_ = true;
                return capacity_;
            }
        }
        capacity = kHeapRoomLimit;
    }
    data_ = new char[capacity];
    capacity_ = capacity;
    usable_ = capacity;
    return capacity_;
}

bool ReadBuffer::Use(std::size_t size) {
    if (size <= usable_) {
        return true;
    }
    if (!mapped_ || size > capacity_) {
        return false;
    }
    const std::size_t upTo = std::min(RoundUpToPage(capacity_), RoundUpToPage(size));
    if (::mprotect(data_ + usable_, upTo - usable_, PROT_READ | PROT_WRITE) != 0) {
        return false;
    }
    usable_ = upTo;
    return true;
}

void ReadBuffer::Release() noexcept {
    if (mapped_) {
        ::munmap(data_, RoundUpToPage(capacity_));
    } else {
        delete[] data_;
    }
    data_ = nullptr;
    capacity_ = 0;
    usable_ = 0;
    mapped_ = false;
}

struct FileSnapshot::Location : ResolvedFile {};

void FileSnapshot::LocationDeleter::operator()(Location* location) const noexcept {
    delete location;
}

namespace {

FileProblem SystemProblem(int error) {
    FileProblem problem;
    problem.kind = FileProblem::Kind::System;
    problem.error = error;
    problem.missing = error == ENOENT;
    return problem;
}

}  // namespace

FileSnapshot FileSnapshot::Open(const char* path, long lockWaitMilliseconds, Locks locks) {
    FileSnapshot snapshot;
    snapshot.locks_ = locks;
    std::unique_ptr<Location, LocationDeleter> location;
    bool regular = false;
    // The path is resolved again as long as the wait allows when the file
    // that was waited for has been replaced meanwhile: other savers are
    // getting on, and the next file is the one to wait for.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(lockWaitMilliseconds);
    for (bool first = true; first || Clock::now() < deadline; first = false) {
        location.reset(new Location());
        snapshot.status_ = Resolve(path, *location);
        snapshot.problem_ = location->problem;
        regular = snapshot.status_ == ReadStatus::Ok;
        if (regular && ::fstat(location->file.get(), &location->st) != 0) {
            snapshot.problem_ = SystemProblem(errno);
            regular = false;
        } else if (regular && !S_ISREG(location->st.st_mode)) {
            snapshot.problem_ = NotRegular(location->st);
            regular = false;
        }
        if (snapshot.status_ == ReadStatus::Ok && !regular) {
            snapshot.status_ = ReadStatus::Unreadable;
        }
        if (!regular || locks == Locks::None) {
            break;
        }
        FileProblem busy;
        const Opening opening =
            OpenForSaving(*location, locks == Locks::EditAndSave, deadline, busy);
        if (opening == Opening::Ready) {
            break;
        }
        if (opening == Opening::Busy) {
            snapshot.busy_ = busy.kind == FileProblem::Kind::Busy;
            snapshot.status_ = ReadStatus::Unreadable;
            snapshot.problem_ = busy;
            return snapshot;
        }
        // The name was given to another file meanwhile, unless the next try
        // settles it.
        regular = false;
        snapshot.status_ = ReadStatus::Unreadable;
        snapshot.problem_ = FileProblem();
        snapshot.problem_.kind = FileProblem::Kind::Changing;
        snapshot.problem_.error = ESTALE;
    }
    if (snapshot.status_ != ReadStatus::Unreadable && location->dir.valid()) {
        snapshot.writeProblem_ = location->writeProblem;
        snapshot.location_ = std::move(location);
    }
    if (regular) {
        snapshot.StartReading(static_cast<std::uint64_t>(snapshot.location_->st.st_size));
    }
    return snapshot;
}

FileSnapshot FileSnapshot::OpenForReading(const char* path) {
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    std::unique_ptr<Location, LocationDeleter> location(new Location());
    // A path without links is opened in one step: no link rule has anything
    // to say about it. One with a link on it (ELOOP), or where the system
    // cannot tell, goes through the walk that follows each link by its rule
    // (and takes no lock), as a save's does, whatever the system's setting.
    location->file.Reset(ActivePosixCalls().openWithoutLinks(path, kFlags));
    const int error = location->file.valid() ? 0 : errno;
    if (error == ELOOP || error == ENOSYS || error == EINVAL || error == E2BIG || error == EXDEV ||
        error == EAGAIN) {
        return Open(path, 0, Locks::None);
    }
    FileSnapshot snapshot;
    snapshot.locks_ = Locks::None;
    if (!location->file.valid()) {
        snapshot.status_ = StatusOfOpenError(error);
        snapshot.problem_ = SystemProblem(error);
        if (error == ENXIO || error == ENODEV) {
            // What no regular file gives: a socket, a device without its driver.
            snapshot.problem_.kind = FileProblem::Kind::NotRegular;
        }
        return snapshot;
    }
    if (::fstat(location->file.get(), &location->st) != 0) {
        snapshot.status_ = ReadStatus::Unreadable;
        snapshot.problem_ = SystemProblem(errno);
        return snapshot;
    }
    if (!S_ISREG(location->st.st_mode)) {
        snapshot.status_ = ReadStatus::Unreadable;
        snapshot.problem_ = NotRegular(location->st);
        return snapshot;
    }
    snapshot.location_ = std::move(location);
    snapshot.StartReading(static_cast<std::uint64_t>(snapshot.location_->st.st_size));
    return snapshot;
}

bool FileSnapshot::ReadMore(std::uint64_t keepFrom) {
    if (status_ != ReadStatus::Ok || complete_) {
        return status_ != ReadStatus::Unreadable;
    }
    std::size_t more = std::clamp(size_, kFirstRead, kLargestRead);
    if (keepFrom > offset_) {
        // The caller is done with the bytes before `keepFrom`: what it keeps
        // (as a rule the start of a line) moves to the front, and the reads
        // refill the same window, whose pages stay mapped.
        const auto drop =
            static_cast<std::size_t>(std::min<std::uint64_t>(keepFrom - offset_, size_));
        std::memmove(buffer_.data(), buffer_.data() + drop, size_ - drop);
        size_ -= drop;
        offset_ += drop;
        if (size_ <= kFirstRead / 2) {
            more = kFirstRead - size_;
        }
    }
    // A byte never stands further into the buffer than into the file, and
    // the buffer holds no more than the room set aside.
    const std::uint64_t left = fileSize_ - offset_;
    const auto until =
        static_cast<std::size_t>(std::min<std::uint64_t>({left, buffer_.capacity(), size_ + more}));
    if (until <= size_) {
        FileProblem tooLarge;
        tooLarge.kind = FileProblem::Kind::TooLarge;
        tooLarge.error = EFBIG;
        Fail(tooLarge);  // the bytes to keep fill all the room there is
        return false;
    }
    if (!buffer_.Use(until)) {
        Fail(SystemProblem(ENOMEM));
        return false;
    }
    if (until - size_ >= kPopulateFrom) {
        Populate(buffer_.data() + size_, buffer_.data() + until);
    }
    while (size_ < until) {
        const ssize_t n =
            ActivePosixCalls().read(location_->file.get(), buffer_.data() + size_, until - size_);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(SystemProblem(errno));
            return false;
        }
        if (n == 0) {
            complete_ = true;  // the file shrank since it was opened
            return true;
        }
        size_ += static_cast<std::size_t>(n);
    }
    complete_ = offset_ + size_ == fileSize_;
    return true;
}

bool FileSnapshot::Writable() const {
    return location_ && locks_ != Locks::None &&
           (status_ == ReadStatus::Missing ? location_->dir.valid() : location_->writer.valid());
}

bool FileSnapshot::Replace(const Pieces& pieces) {
    outdated_ = false;
    if (!location_ || !location_->dir.valid() || status_ == ReadStatus::Unreadable ||
        locks_ == Locks::None) {
        if (!problem_) {
            problem_ = SystemProblem(EBADF);  // nothing that may be written was opened
        }
        return false;
    }
    if (ActivePosixCalls().beforeReplace != nullptr) {
        ActivePosixCalls().beforeReplace();
    }
    const Outcome outcome = status_ == ReadStatus::Missing ? CreateFile(*location_, pieces)
                                                           : ReplaceFile(*location_, pieces);
    problem_ = FileProblem();
    switch (outcome.kind) {
        case Outcome::Kind::Done:
            return true;
        case Outcome::Kind::Outdated:
            outdated_ = true;
            problem_.kind = FileProblem::Kind::Changing;
            problem_.error = ESTALE;
            return false;
        case Outcome::Kind::Failed:
            break;
    }
    problem_ = SystemProblem(outcome.error);
    problem_.damaged = outcome.damaged;
    return false;
}

FileSnapshot::Check FileSnapshot::HoldsNow(std::string_view bytes) {
    if (!location_ || !location_->dir.valid()) {
        problem_ = SystemProblem(EBADF);
        return Check::Unreadable;
    }
    const Location& at = *location_;
    const int fd = at.replacement.valid() ? at.replacement.get() : at.file.get();
    struct stat st {};
    if (fd < 0 || !NameIsFile(at.dir.get(), at.name.c_str(), fd)) {
        return Check::Different;
    }
    if (::fstat(fd, &st) != 0) {
        problem_ = SystemProblem(errno);
        return Check::Unreadable;
    }
    if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) {
        return Check::Different;
    }
    constexpr std::size_t kChunk = 1024 * 1024;
    const std::size_t chunk = std::min(kChunk, std::max<std::size_t>(bytes.size(), 1));
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[chunk]);
    if (!buffer) {
        problem_ = SystemProblem(ENOMEM);
        return Check::Unreadable;
    }
    for (std::size_t offset = 0;;) {
        const ssize_t n =
            ActivePosixCalls().pread(fd, buffer.get(), chunk, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            problem_ = SystemProblem(errno);
            return Check::Unreadable;
        }
        const auto got = static_cast<std::size_t>(n);
        if (got == 0 || got > bytes.size() - offset) {
            return got == 0 && offset == bytes.size() ? Check::Same : Check::Different;
        }
        if (bytes.compare(offset, got, std::string_view(buffer.get(), got)) != 0) {
            return Check::Different;
        }
        offset += got;
    }
}

}  // namespace protoreg::platform
