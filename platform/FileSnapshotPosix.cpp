// The snapshot on POSIX systems: a path resolved once (PathResolvePosix.h),
// its file opened for writing and locked where the caller may write it
// (LocksPosix.h), read through the portable window (FileSystem.cpp), and
// replaced by the POSIX steps (ReplacePosix.h); the room its buffer reads
// into, set aside with mmap and taken with mprotect as the reads fill it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/FileSystem.h"
#include "platform/LockBytes.h"
#include "platform/LocksPosix.h"
#include "platform/PathResolvePosix.h"
#include "platform/PosixCalls.h"
#include "platform/PosixFile.h"
#include "platform/ReplacePosix.h"

namespace protoreg::platform {

const int kFileTooLarge = EFBIG;
const int kNoMemory = ENOMEM;
const int kBusy = EBUSY;
const int kKeptChanging = EAGAIN;
const int kLineBreak = EINVAL;
const int kNoEncoding = EILSEQ;
const int kNoPath = EINVAL;
const int kUnknownFailure = EIO;

void SetLastOutcome(int error) {
    errno = error;
}

bool IsMissingError(int error) {
    return error == ENOENT;
}

bool RegularFileByName(const char* path, std::uint64_t& size) {
    struct stat st {};
    if (::fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

std::size_t HeldBytesLimit() {
    return ActivePosixCalls().maxHeldBytes;
}

long SaveLockWaitMilliseconds() {
    return ActivePosixCalls().lockWaitMilliseconds;
}

// Files up to this size are read into memory from the heap (where the pages
// of an allocation are mapped as they are first written, and a process that
// loads again and again reuses warm ones); larger ones into room set aside
// from the system and taken as the reads fill it.
std::size_t ReadBuffer::HeapLimit() {
    return 64 * 1024 * 1024;
}

std::size_t ReadBuffer::PageSize() {
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

void* ReadBuffer::SetAside(std::size_t size) {
    void* set =
        ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return set != MAP_FAILED ? set : nullptr;
}

bool ReadBuffer::Commit(char* from, std::size_t size) {
    return ::mprotect(from, size, PROT_READ | PROT_WRITE) == 0;
}

void ReadBuffer::GiveBack(void* data, std::size_t size) noexcept {
    ::munmap(data, size);
}

void ReadBuffer::Prefault(std::size_t from, std::size_t to) {
#ifdef MADV_POPULATE_WRITE
    const std::uintptr_t page = PageSize();
    const auto first = reinterpret_cast<std::uintptr_t>(data_ + from) & ~(page - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(data_ + to);
    if (last > first) {
        static_cast<void>(
            ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE));
    }
#else
    static_cast<void>(from);
    static_cast<void>(to);
#endif
}

struct FileSnapshot::Location : posix::ResolvedFile {};

void FileSnapshot::LocationDeleter::operator()(Location* location) const noexcept {
    delete location;
}

long long FileSnapshot::ReadFrom(Location& at, char* into, std::size_t size, int& error) {
    for (;;) {
        const ssize_t n = ActivePosixCalls().read(at.file.get(), into, size);
        if (n >= 0) {
            return n;
        }
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

namespace {

using posix::FileDescriptor;
using posix::Locking;
using posix::ResolvedFile;

// How opening a resolved file for saving went.
enum class Opening {
    Ready,    // open for writing and locked, or not writable by the caller
    Renamed,  // the name was given to another file meanwhile: resolve again
    Busy,     // the locks were held past the wait
};

// Opens the file `resolved` names for writing, where the caller may, and
// takes the savers' lock on it (the edit lock first for an edit).
Opening OpenForSaving(ResolvedFile& resolved, bool edit, posix::Clock::time_point deadline,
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
    if (::fstat(resolved.writer.get(), &written) != 0 || !posix::SameFile(written, resolved.st)) {
        resolved.writer.Reset();
        return Opening::Renamed;
    }
    // The edit lock first, then the savers': the order every edit keeps,
    // so that an edit never holds one while it waits for the other.
    const auto left = [deadline] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - posix::Clock::now());
        return std::max<long>(0, static_cast<long>(ms.count()));
    };
    resolved.editLocked = edit;
    Locking locking;
    if (edit) {
        locking = posix::LockByte(resolved.writer.get(), kEditLockByte, left());
    }
    if (!edit || locking.taken) {
        locking = posix::LockForSaving(resolved.writer.get(), left());
    }
    if (!locking.taken) {
        busy.kind = FileProblem::Kind::Busy;
        busy.error = locking.error != 0 ? locking.error : kBusy;
        busy.byReader = locking.byReader;
        if (locking.error != 0) {
            busy.kind = FileProblem::Kind::System;
        }
        return Opening::Busy;
    }
    // While we waited, the saver before us may have put a new file in place:
    // then that one is the file to read. Either way, what the read sees is
    // what the replace compares with.
    return posix::NameIsFile(resolved.dir.get(), resolved.name.c_str(), resolved.file.get()) &&
                   ::fstat(resolved.file.get(), &resolved.st) == 0
               ? Opening::Ready
               : Opening::Renamed;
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
    const posix::Clock::time_point deadline =
        posix::Clock::now() + std::chrono::milliseconds(lockWaitMilliseconds);
    for (bool first = true; first || posix::Clock::now() < deadline; first = false) {
        location.reset(new Location());
        snapshot.status_ = posix::Resolve(path, *location);
        snapshot.problem_ = location->problem;
        regular = snapshot.status_ == ReadStatus::Ok;
        if (regular && ::fstat(location->file.get(), &location->st) != 0) {
            snapshot.problem_ = posix::SystemProblem(errno);
            regular = false;
        } else if (regular && !S_ISREG(location->st.st_mode)) {
            snapshot.problem_ = posix::NotRegular(location->st);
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
        snapshot.problem_.error = kKeptChanging;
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
        snapshot.status_ = posix::StatusOfOpenError(error);
        snapshot.problem_ = posix::SystemProblem(error);
        if (error == ENXIO || error == ENODEV) {
            // What no regular file gives: a socket, a device without its driver.
            snapshot.problem_.kind = FileProblem::Kind::NotRegular;
        }
        return snapshot;
    }
    if (::fstat(location->file.get(), &location->st) != 0) {
        snapshot.status_ = ReadStatus::Unreadable;
        snapshot.problem_ = posix::SystemProblem(errno);
        return snapshot;
    }
    if (!S_ISREG(location->st.st_mode)) {
        snapshot.status_ = ReadStatus::Unreadable;
        snapshot.problem_ = posix::NotRegular(location->st);
        return snapshot;
    }
    snapshot.location_ = std::move(location);
    snapshot.StartReading(static_cast<std::uint64_t>(snapshot.location_->st.st_size));
    return snapshot;
}

bool FileSnapshot::Writable() const {
    return location_ && locks_ != Locks::None &&
           (status_ == ReadStatus::Missing ? location_->dir.valid() : location_->writer.valid());
}

FileProblem FileSnapshot::CreateProblem() const {
    if (status_ != ReadStatus::Missing || !location_ || !location_->dir.valid()) {
        return FileProblem();
    }
    // The permissions of the effective ids, as the creation meets them
    // (access control lists and read-only mounts included).
    if (::faccessat(location_->dir.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return posix::SystemProblem(errno);
    }
    return FileProblem();
}

bool FileSnapshot::Replace(const Pieces& pieces) {
    outdated_ = false;
    if (!location_ || !location_->dir.valid() || status_ == ReadStatus::Unreadable ||
        locks_ == Locks::None) {
        if (!problem_) {
            problem_ = posix::SystemProblem(EBADF);  // nothing that may be written was opened
        }
        return false;
    }
    if (ActivePosixCalls().beforeReplace != nullptr) {
        ActivePosixCalls().beforeReplace();
    }
    return Conclude(status_ == ReadStatus::Missing ? posix::CreateFile(*location_, pieces)
                                                   : posix::ReplaceFile(*location_, pieces));
}

bool FileSnapshot::IdentityNow(Identity& identity) {
    if (!location_ || (status_ == ReadStatus::Missing && !location_->replacement.valid())) {
        problem_ = posix::SystemProblem(EBADF);
        return false;
    }
    const int fd =
        location_->replacement.valid() ? location_->replacement.get() : location_->file.get();
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        problem_ = posix::SystemProblem(fd < 0 ? EBADF : errno);
        return false;
    }
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

bool FileSnapshot::Remove() {
    if (!location_ || status_ != ReadStatus::Ok || locks_ == Locks::None ||
        !location_->writer.valid() || location_->replacement.valid()) {
        // Nothing that may be removed was opened: a file the caller may not
        // write stays, as a replace would leave it.
        problem_ = writeProblem_ ? writeProblem_ : posix::SystemProblem(EBADF);
        return false;
    }
    const int error = posix::RemoveFile(*location_);
    if (error != 0) {
        outdated_ = error == EAGAIN;
        problem_ = posix::SystemProblem(error);
        return false;
    }
    return true;
}

FileSnapshot::Check FileSnapshot::HoldsNow(std::string_view bytes) {
    if (!location_ || !location_->dir.valid()) {
        problem_ = posix::SystemProblem(EBADF);
        return Check::Unreadable;
    }
    const Location& at = *location_;
    const int fd = at.replacement.valid() ? at.replacement.get() : at.file.get();
    struct stat st {};
    if (fd < 0 || !posix::NameIsFile(at.dir.get(), at.name.c_str(), fd)) {
        return Check::Different;
    }
    if (::fstat(fd, &st) != 0) {
        problem_ = posix::SystemProblem(errno);
        return Check::Unreadable;
    }
    if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) {
        return Check::Different;
    }
    constexpr std::size_t kChunk = 1024 * 1024;
    const std::size_t chunk = std::min(kChunk, std::max<std::size_t>(bytes.size(), 1));
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[chunk]);
    if (!buffer) {
        problem_ = posix::SystemProblem(ENOMEM);
        return Check::Unreadable;
    }
    for (std::size_t offset = 0;;) {
        const ssize_t n =
            ActivePosixCalls().pread(fd, buffer.get(), chunk, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            problem_ = posix::SystemProblem(errno);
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
