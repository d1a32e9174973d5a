#include "platform/TemporaryFilePosix.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PosixCalls.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace protoreg::platform::posix {

namespace {

// How often a save tries again to take the temporary name when other savers
// keep changing it.
constexpr int kTemporaryAttempts = 100;
// How long a save waits for a live saver of its own user that holds the
// temporary name before it takes an unnamed temporary instead. Another
// user's temporary is never waited for.
constexpr long kTemporaryWaitMilliseconds = 2'000;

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

}  // namespace

TemporaryFile::Holder TemporaryFile::FindHolder(FileDescriptor& held) {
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
        switch (FindHolder(held)) {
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

}  // namespace protoreg::platform::posix
