#include "platform/LocksPosix.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/LockBytes.h"
#include "platform/PosixFile.h"

namespace protoreg::platform::posix {

namespace {

#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
constexpr int kGetLock = F_OFD_GETLK;
#else
constexpr int kSetLock = F_SETLK;
constexpr int kGetLock = F_GETLK;
#endif

}  // namespace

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

}  // namespace protoreg::platform::posix
