#include "platform/ReplacePosix.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "platform/AccessCopyPosix.h"
#include "platform/InPlaceRewrite.h"
#include "platform/LockBytes.h"
#include "platform/LocksPosix.h"
#include "platform/NewFileWriterPosix.h"
#include "platform/PosixCalls.h"
#include "platform/TemporaryFilePosix.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace protoreg::platform::posix {

namespace {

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
        return Kept(posix::TruncateTo(fd_, static_cast<off_t>(size)));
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

// Whether the file that was read is still at its name, as it was read.
bool StillAsRead(const ResolvedFile& read) {
    return Unchanged(read.file.get(), read.st) &&
           NameIsFile(read.dir.get(), read.name.c_str(), read.file.get());
}

// Rewrites the file that was read in place to hold `pieces`. The old file is
// read into memory first: the bytes that the new contents take may move,
// and a write that fails part-way puts the old ones back. They must still
// be the bytes the caller read.
ReplaceOutcome ReplaceInPlace(const ResolvedFile& read, const Pieces& pieces) {
    std::string old;
    try {
        if (!ReadWhole(read.file.get(), old)) {
            return ReplaceOutcome::Failure(errno);
        }
    } catch (const std::exception&) {
        return ReplaceOutcome::Failure(ENOMEM);  // a file larger than this process can hold
    }
    if (!StillAsRead(read)) {
        return ReplaceOutcome::Outdated();
    }
    const std::optional<Pieces> contents = InMemory(pieces, old);
    if (!contents) {
        return ReplaceOutcome::Failure(EINVAL);  // a range that the file as read does not hold
    }
    PosixInPlaceFile file(read.writer.get());
    int error = 0;
    switch (RewriteInPlace(file, old, *contents, error)) {
        case Rewrite::Done:
            return ReplaceOutcome::Done();
        case Rewrite::Failed:
            break;
        case Rewrite::Damaged: {
            ReplaceOutcome damaged = ReplaceOutcome::Failure(error);
            damaged.damaged = true;
            return damaged;
        }
    }
    return ReplaceOutcome::Failure(error);
}

// The steps of an atomic replace of the file that was read, `read`, on POSIX
// systems (see Replace.h for their order).
class PosixReplaceSteps final : public ReplaceSteps {
  public:
    explicit PosixReplaceSteps(ResolvedFile& read)
        : read_(read), temporary_(read.dir.get(), read.name) {}

    bool StillAsRead() override { return posix::StillAsRead(read_); }
    // A write past the file-size limit would fail, or kill the process,
    // part-way through.
    int CheckNewSize(const Pieces& pieces) override {
        return CheckFileSizeLimit(NewSize(pieces, read_.st));
    }
    bool HasOtherNames() override { return read_.st.st_nlink > 1; }

    Step WriteTemporary(const Pieces& pieces) override {
        switch (temporary_.Create(0600)) {
            case TemporaryFile::Outcome::Ready:
                break;
            case TemporaryFile::Outcome::Refused:
                return Step::InPlace;
            case TemporaryFile::Outcome::Failed:
                return Failed();
        }
        // The new file takes the name locked, by this save and by the
        // caller's edit lock: nobody else has it open to lock it, so this
        // cannot wait.
        if (!LockAsRead(read_, temporary_.fd()) ||
            !WritePieces(read_.file.get(), temporary_.fd(), pieces)) {
            return Failed();
        }
        // Owner first: chown clears set-id bits, which the permission copy
        // then restores. Where any of it cannot be copied, the new file would
        // grant or deny what the old one did not: keep the old file and
        // write into it.
        if (!CopyOwner(temporary_.fd(), read_.st) ||
            ActivePosixCalls().copyAccess(read_.file.get(), temporary_.fd()) != 0) {
            return Step::InPlace;
        }
        return Sync(temporary_.fd()) ? Step::Done : Failed();
    }

    void BeforeTakingName() override {
        if (ActivePosixCalls().beforeRename != nullptr) {
            ActivePosixCalls().beforeRename();
        }
    }

    // An exchange of the names, rather than a rename over the file, so that
    // a write another program makes at the very last moment is seen and not
    // lost; a plain rename where the file system cannot exchange.
    Step TakeName(bool& changed) override {
        TemporaryFile::Swap swap = temporary_.SwapWith(read_.name.c_str(), read_.st);
        if (swap == TemporaryFile::Swap::Unsupported &&
            temporary_.RenameTo(read_.name.c_str(), 0) == 0) {
            swap = TemporaryFile::Swap::Done;
        }
        switch (swap) {
            case TemporaryFile::Swap::Done:
                break;
            case TemporaryFile::Swap::Changed:
                changed = true;
                return Step::Failed;
            case TemporaryFile::Swap::Lost:
                return Failed();
            case TemporaryFile::Swap::Unsupported:
            case TemporaryFile::Swap::Refused:
                // A sticky directory where the file is not ours, a directory
                // that keeps its names, or a file bind-mounted into place:
                // the file itself can still be written.
                return errno == EACCES || errno == EPERM || errno == EBUSY ? Step::InPlace
                                                                           : Failed();
        }
        SyncDirectory(read_.dir.get(), temporary_.fd());
        read_.replacement = temporary_.TakeRenamed();
        return Step::Done;
    }

    ReplaceOutcome RewriteInPlace(const Pieces& pieces) override {
        return ReplaceInPlace(read_, pieces);
    }
    int LastError() const override { return error_; }

  private:
    Step Failed() {
        error_ = errno;
        return Step::Failed;
    }

    ResolvedFile& read_;
    TemporaryFile temporary_;
    int error_ = 0;
};

}  // namespace

// Creates the file `name` in `dir` from `pieces`: as the process's umask and
// the directory's default ACL say, and never over a file that appeared
// meanwhile.
namespace {

// A file that root makes in a directory of another user's belongs to that
// user and the directory's group, as if they had made it: else the user's
// own programs could not save it (a new file could not be given root's
// ownership, and the in-place write is not theirs to make). Anyone else's
// new file is theirs, as the system makes it.
bool GiveToTheDirectorysOwner(int dir, int file) {
    struct stat holder {};
    if (::geteuid() != 0 || ::fstat(dir, &holder) != 0 || holder.st_uid == 0) {
        return true;
    }
    return ::fchown(file, holder.st_uid, holder.st_gid) == 0;
}

}  // namespace

ReplaceOutcome CreateFile(ResolvedFile& missing, const Pieces& pieces) {
    if (CopiesOldFile(pieces)) {
        return ReplaceOutcome::Failure(EINVAL);  // there is no old file to copy from
    }
    if (const int error = CheckFileSizeLimit(SizeOf(pieces))) {
        return ReplaceOutcome::Failure(error);
    }
    const int dir = missing.dir.get();
    const std::string& name = missing.name;
    TemporaryFile temporary(dir, name);
    if (temporary.Create(0666) != TemporaryFile::Outcome::Ready ||
        !LockAsRead(missing, temporary.fd()) || !WriteInMemory(temporary.fd(), pieces) ||
        !GiveToTheDirectorysOwner(dir, temporary.fd()) || !Sync(temporary.fd())) {
        return ReplaceOutcome::Failure(errno);
    }
    int renamed = temporary.RenameTo(name.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && errno == EINVAL) {
        // The file system cannot refuse to replace: check by hand.
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
            return ReplaceOutcome::Outdated();
        }
        renamed = temporary.RenameTo(name.c_str(), 0);
    }
    if (renamed != 0) {
        return errno == EEXIST ? ReplaceOutcome::Outdated() : ReplaceOutcome::Failure(errno);
    }
    SyncDirectory(dir, temporary.fd());
    missing.replacement = temporary.TakeRenamed();
    return ReplaceOutcome::Done();
}

ReplaceOutcome ReplaceFile(ResolvedFile& read, const Pieces& pieces) {
    // Only a file the process may write is ever replaced, even where the
    // directory would allow the rename.
    if (!read.writer.valid()) {
        return ReplaceOutcome::Failure(read.writeProblem.error != 0 ? read.writeProblem.error
                                                                    : EBADF);
    }
    PosixReplaceSteps steps(read);
    return ReplaceExisting(steps, pieces);
}

int RemoveFile(const ResolvedFile& read) {
    // The file goes to a name of its own first, so that what is removed is
    // the file held open, whatever takes the name meanwhile; a file that
    // took the name before the rename is put back.
    const int dir = read.dir.get();
    const std::string aside = "." + read.name + ".protoreg-removed";
    if (ActivePosixCalls().renameat(dir, read.name.c_str(), dir, aside.c_str(), RENAME_NOREPLACE) !=
        0) {
        return errno;
    }
    if (!NameIsFile(dir, aside.c_str(), read.file.get())) {
        return ActivePosixCalls().renameat(dir, aside.c_str(), dir, read.name.c_str(),
                                           RENAME_NOREPLACE) == 0
                   ? EAGAIN
                   : errno;
    }
    if (::unlinkat(dir, aside.c_str(), 0) != 0) {
        const int error = errno;
        static_cast<void>(ActivePosixCalls().renameat(dir, aside.c_str(), dir, read.name.c_str(),
                                                      RENAME_NOREPLACE));
        return error;
    }
    SyncDirectory(dir, read.file.get());
    return 0;
}

}  // namespace protoreg::platform::posix
