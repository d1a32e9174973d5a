#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/EditLock.h"
#include "platform/FileSystem.h"
#include "platform/PosixCalls.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace protoreg::platform {

namespace {

int CopyAccess(int from, int to) {
    // A file without extended attributes has no ACL either: its permission
    // bits are all there is to copy. (Where the file system has no extended
    // attributes at all, the same holds.)
    const ssize_t listed = ::flistxattr(from, nullptr, 0);
    if (listed == 0 || (listed < 0 && (errno == ENOTSUP || errno == ENOSYS))) {
        struct stat st {};
        return ::fstat(from, &st) == 0 ? ::fchmod(to, st.st_mode & 07777) : -1;
    }
    // Extended attributes first: with the default check, attr_copy_fd leaves
    // the ACL attributes to perm_copy_fd, which sets the ACL and the mode
    // bits together so that the ACL mask and the group bits stay consistent.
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
        nullptr,
    };
}

PosixCalls& ActivePosixCalls() {
    static PosixCalls calls = RealPosixCalls();
    return calls;
}

namespace {

// Follow no more links than the kernel would.
constexpr int kMaxLinkHops = 40;
// How often a save tries again to take the temporary name when other savers
// keep changing it, and how long it waits for a live saver to finish.
constexpr int kTemporaryAttempts = 100;
constexpr long kLockWaitMilliseconds = 30'000;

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
    void Reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `dir` is, right now, the file open as `fd`.
bool NameIsFile(int dir, const char* name, int fd) {
    struct stat byName {};
    struct stat byFd {};
    return ::fstatat(dir, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &byFd) == 0 &&
           SameFile(byName, byFd);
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
    // or write fails.
    bool Copy(int from, off_t offset, std::uint64_t size) {
        struct stat st {};
        if (::fstat(from, &st) != 0 || st.st_size < offset) {
            return false;
        }
        std::uint64_t left =
            size == Piece::kToEnd ? static_cast<std::uint64_t>(st.st_size - offset) : size;
        if (left > 0 && !Buffer(left)) {
            return false;
        }
        while (left > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, bufferSize_));
            const ssize_t n = ActivePosixCalls().pread(from, buffer_.get(), want, offset);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0 || !Write(std::string_view(buffer_.get(), static_cast<std::size_t>(n)))) {
                return false;
            }
            offset += n;
            left -= static_cast<std::uint64_t>(n);
        }
        return true;
    }

  private:
    static constexpr std::size_t kChunk = 1024 * 1024;

    // A copy buffer of kChunk bytes, or of `size` where that is less.
    bool Buffer(std::uint64_t size) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunk));
        if (bufferSize_ < wanted) {
            buffer_.reset(new (std::nothrow) char[wanted]);
            bufferSize_ = buffer_ ? wanted : 0;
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
    return true;
}

// Writes `pieces`, all in memory, to `to` from offset 0; fails for a range
// of an old file, where there is none.
bool WriteInMemory(int to, const Pieces& pieces) {
    return !CopiesOldFile(pieces) && WritePieces(-1, to, pieces);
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

// The kernel's protected-link rule (fs.protected_symlinks), applied whatever
// the system's setting: a link in a sticky, world-writable directory is
// followed only when it belongs to the caller or to the directory's owner.
// Such a directory is shared by users who do not trust one another.
bool MayFollowLink(int dir, const struct stat& link) {
    struct stat st {};
    if (::fstat(dir, &st) != 0) {
        return false;
    }
    const bool shared = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == st.st_uid;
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

int OpenDirectory(int at, const char* path) {
    return ActivePosixCalls().openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}

ReadStatus StatusOfOpenError(int error) {
    return error == ENOENT || error == ENOTDIR ? ReadStatus::Missing : ReadStatus::Unreadable;
}

// The temporary file of one save: "." + the target's name + ".protoreg-tmp" beside
// it, held with an exclusive flock for as long as this object lives. The
// name is removed on destruction unless the rename took it.
class TemporaryFile {
  public:
    enum class Outcome {
        Ready,    // the temporary file is ours, empty, and locked
        Refused,  // the directory allows no temporary file here
        Failed,
    };

    TemporaryFile(int dir, const std::string& target)
        : dir_(dir), name_("." + target + ".protoreg-tmp") {}
    ~TemporaryFile() {
        // Our lock keeps other savers from touching the name, but only what
        // is still our file is ever removed.
        if (fd_.valid() && !renamed_ && NameIsFile(dir_, name_.c_str(), fd_.get())) {
            ::unlinkat(dir_, name_.c_str(), 0);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    Outcome Create(mode_t mode);
    int fd() const { return fd_.get(); }
    const char* name() const { return name_.c_str(); }
    // The rename took the name: there is nothing left to remove.
    void MarkRenamed() { renamed_ = true; }

  private:
    static bool Lock(int fd);

    int dir_;
    std::string name_;
    FileDescriptor fd_;
    bool renamed_ = false;
};

// Waits, within a bound, for an exclusive lock: a live saver holds it only
// while it writes and renames.
bool TemporaryFile::Lock(int fd) {
    timespec pause{0, 2'000'000};
    for (long waited = 0; waited < kLockWaitMilliseconds; waited += 2) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

TemporaryFile::Outcome TemporaryFile::Create(mode_t mode) {
    const char* name = name_.c_str();
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        FileDescriptor fd(ActivePosixCalls().openat(
            dir_, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.valid()) {
            // Another saver may have taken our new file for a dead saver's
            // and removed it before we locked it; then start again.
            if (!Lock(fd.get())) {
                return Outcome::Failed;
            }
            if (NameIsFile(dir_, name, fd.get())) {
                fd_ = std::move(fd);
                return Outcome::Ready;
            }
            continue;
        }
        if (errno != EEXIST) {
            const bool refused = errno == EACCES || errno == EPERM || errno == ENAMETOOLONG;
            return refused ? Outcome::Refused : Outcome::Failed;
        }
        // The name is taken: by a live saver, who holds its lock until the
        // rename, or by one that died, whose file nobody holds. Once we hold
        // the lock and the name still names the same file, it is a leftover.
        FileDescriptor existing(ActivePosixCalls().openat(
            dir_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
        struct stat st {};
        if (existing.valid() && ::fstat(existing.get(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (!Lock(existing.get())) {
                return Outcome::Failed;
            }
            if (!NameIsFile(dir_, name, existing.get())) {
                continue;
            }
        } else if (existing.valid() || errno != ENOENT) {
            // Not something a saver makes (a link, a FIFO): just remove it.
        } else {
            continue;  // gone meanwhile
        }
        if (::unlinkat(dir_, name, 0) != 0 && errno != ENOENT) {
            const bool refused = errno == EACCES || errno == EPERM;
            return refused ? Outcome::Refused : Outcome::Failed;
        }
    }
    return Outcome::Failed;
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

// Rewrites the open file `fd` (now `oldSize` bytes long) to hold `pieces`.
// The bytes beyond the old end go in first and are flushed, so that a full
// disk fails before any old byte changes; the file is cut only after the new
// bytes are written and flushed.
bool RewriteInPlace(int fd, off_t oldSize, const Pieces& pieces) {
    const auto size = static_cast<off_t>(SizeOf(pieces));
    const auto writeAt = [fd](std::uint64_t offset, std::string_view part) {
        return WriteAllAt(fd, part, static_cast<off_t>(offset));
    };
    if (size > oldSize) {
        if (!ForEachSlice(pieces, static_cast<std::uint64_t>(oldSize),
                          static_cast<std::uint64_t>(size), writeAt) ||
            !Sync(fd)) {
            const int error = errno;
            static_cast<void>(TruncateTo(fd, oldSize));
            errno = error;
            return false;
        }
    }
    const auto head = static_cast<std::uint64_t>(std::min(size, oldSize));
    return ForEachSlice(pieces, 0, head, writeAt) && Sync(fd) &&
           (size >= oldSize || TruncateTo(fd, size)) && Sync(fd);
}

void SyncDirectory(int dir) {
    // The new file is in place either way; a failed flush of the directory
    // only leaves the rename's durability to the kernel.
    static_cast<void>(Sync(dir));
}

// Where a path led: the directory that holds the file, the file's name in
// it, and the file itself as it was opened and read.
struct ResolvedFile {
    FileDescriptor dir;
    std::string name;
    FileDescriptor file;  // invalid when the file is missing
    struct stat st {};    // what fstat said of the file when it was read
};

// One step of the resolution: follows the link `name` in `resolved.dir`, if
// the protected-link rule allows it, to the directory and name it points to.
// Returns the status to give up with, or nothing to go on.
std::optional<ReadStatus> FollowLink(ResolvedFile& resolved, std::string& name) {
    const int dir = resolved.dir.get();
    struct stat link {};
    std::string target;
    if (::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(link.st_mode) ||
        !MayFollowLink(dir, link) ||
        !ReadLinkAt(dir, name.c_str(), static_cast<std::size_t>(link.st_size), target)) {
        return ReadStatus::Unreadable;
    }
    auto [targetDirectory, targetName] = SplitPath(target);
    if (!targetDirectory.empty()) {
        // Relative to the link's own directory; an absolute target ignores
        // `dir`.
        FileDescriptor next(OpenDirectory(dir, targetDirectory.c_str()));
        if (!next.valid()) {
            return StatusOfOpenError(errno);
        }
        resolved.dir = std::move(next);
    }
    name = std::move(targetName);
    return std::nullopt;
}

// Resolves `path` to a directory, a name and an open file (Ok), or to a
// directory and the name of a file to create (Missing).
ReadStatus Resolve(const char* path, ResolvedFile& resolved) {
    auto [directory, name] = SplitPath(path);
    resolved.dir.Reset(OpenDirectory(AT_FDCWD, directory.empty() ? "." : directory.c_str()));
    if (!resolved.dir.valid()) {
        return StatusOfOpenError(errno);
    }
    for (int hop = 0; hop <= kMaxLinkHops && !name.empty(); ++hop) {
        resolved.file.Reset(ActivePosixCalls().openat(
            resolved.dir.get(), name.c_str(),
            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
        if (resolved.file.valid() || errno == ENOENT) {
            resolved.name = std::move(name);
            return resolved.file.valid() ? ReadStatus::Ok : ReadStatus::Missing;
        }
        if (errno != ELOOP) {
            return ReadStatus::Unreadable;
        }
        if (const std::optional<ReadStatus> stop = FollowLink(resolved, name)) {
            resolved.dir.Reset();  // nowhere to create a file either
            return *stop;
        }
    }
    return ReadStatus::Unreadable;  // too many links, or a path that ends in '/'
}

// Creates the file `name` in `dir` from `pieces`: as the process's umask and
// the directory's default ACL say, and never over a file that appeared
// meanwhile.
bool CreateFile(int dir, const std::string& name, const Pieces& pieces) {
    TemporaryFile temporary(dir, name);
    if (temporary.Create(0666) != TemporaryFile::Outcome::Ready ||
        !WriteInMemory(temporary.fd(), pieces) || !Sync(temporary.fd())) {
        return false;
    }
    int renamed =
        ActivePosixCalls().renameat(dir, temporary.name(), dir, name.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EINVAL) {
        // The file system cannot refuse to replace: check by hand.
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
            return false;
        }
        renamed = ActivePosixCalls().renameat(dir, temporary.name(), dir, name.c_str(), 0);
    }
    if (renamed != 0) {
        return false;
    }
    temporary.MarkRenamed();
    SyncDirectory(dir);
    return true;
}

// Replaces the file that was read, `read`, by `pieces`: atomically where a
// new file can be all the old one was, in place otherwise.
bool ReplaceFile(const ResolvedFile& read, const Pieces& pieces, EditLock* lock) {
    const int dir = read.dir.get();
    const char* name = read.name.c_str();
    // The explicit test of writability, on the very file that was read: a
    // file the process may not write is never replaced, even where the
    // directory would allow the rename.
    FileDescriptor target(ActivePosixCalls().openat(
        dir, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    struct stat now {};
    if (!target.valid() || ::fstat(target.get(), &now) != 0 || !SameFile(now, read.st)) {
        return false;
    }
    const auto inPlace = [&] {
        // The old bytes that the new contents take may move: they are read
        // into memory before the file is written.
        std::string old;
        const std::optional<Pieces> contents =
            !CopiesOldFile(pieces)            ? std::optional<Pieces>(pieces)
            : ReadWhole(read.file.get(), old) ? InMemory(pieces, old)
                                              : std::nullopt;
        return contents && RewriteInPlace(target.get(), now.st_size, *contents);
    };
    if (now.st_nlink > 1) {
        return inPlace();  // a new file would split the names linked together
    }

    TemporaryFile temporary(dir, read.name);
    switch (temporary.Create(0600)) {
        case TemporaryFile::Outcome::Ready:
            if (lock != nullptr && !lock->Cover(temporary.fd())) {
                return false;
            }
            break;
        case TemporaryFile::Outcome::Refused:
            return inPlace();
        case TemporaryFile::Outcome::Failed:
            return false;
    }
    if (!WritePieces(read.file.get(), temporary.fd(), pieces)) {
        return false;
    }
    // Owner first: chown clears set-id bits, which the permission copy then
    // restores. Where any of it cannot be copied, the new file would grant or
    // deny what the old one did not: keep the old file and write into it.
    if (!CopyOwner(temporary.fd(), now) ||
        ActivePosixCalls().copyAccess(read.file.get(), temporary.fd()) != 0) {
        return inPlace();
    }
    // The name must still be the file that was read.
    if (!Sync(temporary.fd()) || !NameIsFile(dir, name, read.file.get())) {
        return false;
    }
    if (ActivePosixCalls().renameat(dir, temporary.name(), dir, name, 0) != 0) {
        // A sticky directory where the file is not ours, or a file
        // bind-mounted into place: the file itself can still be rewritten.
        const bool refused = errno == EACCES || errno == EPERM || errno == EBUSY;
        return refused && inPlace();
    }
    temporary.MarkRenamed();
    SyncDirectory(dir);
    return true;
}

}  // namespace

struct FileSnapshot::Location : ResolvedFile {};

void FileSnapshot::LocationDeleter::operator()(Location* location) const noexcept {
    delete location;
}

FileSnapshot FileSnapshot::Open(const char* path) {
    FileSnapshot snapshot;
    std::unique_ptr<Location, LocationDeleter> location(new Location());
    snapshot.status_ = Resolve(path, *location);
    const bool regular = snapshot.status_ == ReadStatus::Ok &&
                         ::fstat(location->file.get(), &location->st) == 0 &&
                         S_ISREG(location->st.st_mode);
    if (snapshot.status_ == ReadStatus::Ok && !regular) {
        snapshot.status_ = ReadStatus::Unreadable;
    }
    if (snapshot.status_ != ReadStatus::Unreadable && location->dir.valid()) {
        snapshot.location_ = std::move(location);
    }
    if (regular) {
        snapshot.StartReading(static_cast<std::uint64_t>(snapshot.location_->st.st_size));
    }
    return snapshot;
}

FileSnapshot FileSnapshot::OpenForReading(const char* path) {
    FileSnapshot snapshot;
    std::unique_ptr<Location, LocationDeleter> location(new Location());
    location->file.Reset(
        ActivePosixCalls().openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
    if (!location->file.valid()) {
        snapshot.status_ = StatusOfOpenError(errno);
        return snapshot;
    }
    if (::fstat(location->file.get(), &location->st) != 0 || !S_ISREG(location->st.st_mode)) {
        snapshot.status_ = ReadStatus::Unreadable;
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
        std::memmove(buffer_.get(), buffer_.get() + drop, size_ - drop);
        size_ -= drop;
        offset_ += drop;
        if (size_ <= kFirstRead / 2) {
            more = kFirstRead - size_;
        }
    }
    // The buffer holds the file's size at most, and a byte never stands
    // further into it than into the file.
    const std::size_t until = std::min(capacity_ - static_cast<std::size_t>(offset_), size_ + more);
#ifdef MADV_POPULATE_WRITE
    {
        // Map the pages the read will fill in one go, rather than one fault
        // at a time inside the read.
        const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const auto first =
            reinterpret_cast<std::uintptr_t>(buffer_.get() + size_) & ~(pageSize - 1);
        const auto last = reinterpret_cast<std::uintptr_t>(buffer_.get() + until);
        static_cast<void>(
            ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE));
    }
#endif
    while (size_ < until) {
        const ssize_t n =
            ActivePosixCalls().read(location_->file.get(), buffer_.get() + size_, until - size_);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail();
            return false;
        }
        if (n == 0) {
            complete_ = true;  // the file shrank since it was opened
            return true;
        }
        size_ += static_cast<std::size_t>(n);
    }
    complete_ = offset_ + size_ == capacity_;
    return true;
}

bool FileSnapshot::Replace(const Pieces& pieces) {
    if (!location_ || !location_->dir.valid() || status_ == ReadStatus::Unreadable) {
        return false;
    }
    if (ActivePosixCalls().beforeReplace != nullptr) {
        ActivePosixCalls().beforeReplace();
    }
    if (status_ == ReadStatus::Missing) {
        return CreateFile(location_->dir.get(), location_->name, pieces);
    }
    return ReplaceFile(*location_, pieces, editLock_);
}

}  // namespace protoreg::platform
