#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/EditLock.h"
#include "platform/LockBytes.h"

namespace protoreg::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOpenFlags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// One attempt at the lock, without waiting: 0 when it is ours, EAGAIN when
// another holds it, another error number when it cannot be taken.
int TryLock(int fd) {
#ifdef F_OFD_SETLK
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(kEditLockByte);
    lock.l_len = 1;
    struct flock held = lock;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
        return 0;
    }
    const int error = errno == EACCES ? EAGAIN : errno;
    // Edits take write locks only: a read lock in the way is a reader's,
    // which could hold every edit up. The edit goes ahead without this lock;
    // its save still takes the savers' lock from the read to the replace.
    if (error == EAGAIN && ::fcntl(fd, F_OFD_GETLK, &held) == 0 && held.l_type == F_RDLCK) {
        return 0;
    }
    return error;
#else
    // Without locks of the open file description, flock on the descriptor
    // opened for writing: the wait is bounded all the same.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return 0;
    }
    return errno == EWOULDBLOCK ? EAGAIN : errno;
#endif
}

// Tries again and again until the lock is ours or `deadline` passes; the
// pause between tries grows from a millisecond to 50, so that a lock held
// briefly is taken soon and a long wait costs little.
int LockBefore(int fd, Clock::time_point deadline) {
    long pause = 1'000'000;
    for (;;) {
        const int error = TryLock(fd);
        if (error != EAGAIN && error != EINTR) {
            return error;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return EAGAIN;
        }
        const long left = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count());
        const timespec sleep{0, std::min(pause, left)};
        ::nanosleep(&sleep, nullptr);
        pause = std::min(pause * 2, 50'000'000L);
    }
}

// Opens the file for writing, creating it (empty) where allowed; `created`
// tells whether this call made it.
int OpenForWriting(const char* path, bool create, bool& created) {
    created = false;
    const int fd = ::open(path, kOpenFlags);
    if (fd >= 0 || errno != ENOENT || !create) {
        return fd;
    }
    const int made = ::open(path, kOpenFlags | O_CREAT | O_EXCL, 0666);
    if (made >= 0) {
        created = true;
        return made;
    }
    if (errno != EEXIST) {
        return -1;
    }
    // Another process created it meanwhile, or the name is a dangling
    // symbolic link, whose target a save creates: open it as it is now.
    return ::open(path, kOpenFlags | O_CREAT, 0666);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

EditLock EditLock::Acquire(const char* path, std::chrono::milliseconds wait, bool create) {
    const Clock::time_point deadline = Clock::now() + wait;
    EditLock lock;
    for (;;) {
        // Devices and FIFOs are not even opened: opening one may act.
        struct stat before {};
        if (::stat(path, &before) == 0 && !S_ISREG(before.st_mode)) {
            lock.outcome_ = Outcome::NotRegular;
            return lock;
        }
        bool created = false;
        const int fd = OpenForWriting(path, create, created);
        if (fd < 0) {
            const int error = errno;
            lock.outcome_ = error == ENOENT && !create          ? Outcome::Missing
                            : error == EISDIR || error == ENXIO ? Outcome::NotRegular
                                                                : Outcome::Failed;
            lock.error_ = error;
            return lock;
        }
        lock.created_ = lock.created_ || created;
        lock.fd_ = fd;
        struct stat locked {};
        if (::fstat(fd, &locked) != 0) {
            lock.outcome_ = Outcome::Failed;
            lock.error_ = errno;
            return lock;
        }
        if (!S_ISREG(locked.st_mode)) {
            lock.outcome_ = Outcome::NotRegular;
            return lock;
        }
        const int error = LockBefore(fd, deadline);
        if (error != 0) {
            lock.outcome_ = error == EAGAIN ? Outcome::Busy : Outcome::Failed;
            lock.error_ = error;
            return lock;
        }
        // A save by the edit that held the lock may have put a new file in
        // place of the one locked here: then lock that one.
        struct stat named {};
        if (::stat(path, &named) == 0 && SameFile(named, locked)) {
            lock.outcome_ = Outcome::Locked;
            return lock;
        }
        Close(lock.fd_);
        if (Clock::now() >= deadline) {
            lock.outcome_ = Outcome::Busy;
            lock.error_ = EAGAIN;
            return lock;
        }
    }
}

bool EditLock::Cover(int newFile) {
    // A descriptor of our own, so that the lock outlives the caller's.
    const int fd = ::fcntl(newFile, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (TryLock(fd) != 0) {
        ::close(fd);
        return false;
    }
    Close(covered_);
    covered_ = fd;
    return true;
}

bool EditLock::Covers(int fd) const {
    struct stat locked {};
    struct stat other {};
    return fd_ >= 0 && ::fstat(fd_, &locked) == 0 && ::fstat(fd, &other) == 0 &&
           SameFile(locked, other);
}

void EditLock::Close(int& fd) noexcept {
    if (fd >= 0) {
        ::close(std::exchange(fd, -1));
    }
}

EditLock::EditLock(EditLock&& other) noexcept
    : outcome_(other.outcome_),
      error_(other.error_),
      created_(other.created_),
      fd_(std::exchange(other.fd_, -1)),
      covered_(std::exchange(other.covered_, -1)) {}

EditLock& EditLock::operator=(EditLock&& other) noexcept {
    if (this != &other) {
        Close(fd_);
        Close(covered_);
        outcome_ = other.outcome_;
        error_ = other.error_;
        created_ = other.created_;
        fd_ = std::exchange(other.fd_, -1);
        covered_ = std::exchange(other.covered_, -1);
    }
    return *this;
}

EditLock::~EditLock() {
    Close(covered_);
    Close(fd_);
}

}  // namespace protoreg::platform
