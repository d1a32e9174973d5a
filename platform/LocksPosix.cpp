/*
 * Passes the file layer's lock requests to the host's edit-lock routine and copies its result into
 * this layer's Locking; LockForSaving only fixes the byte.
 */
#include "platform/LocksPosix.h"

#include <protoreg/EditLock.h>

#include "platform/LockBytes.h"

namespace protoreg::platform::posix {

Locking LockByte(int fd, std::int64_t byte, long waitMilliseconds) {
    const lock_detail::Locking taken = lock_detail::LockByte(fd, byte, waitMilliseconds);
    return {taken.taken, taken.byReader, taken.error};
}

Locking LockForSaving(int fd, long waitMilliseconds) {
    return LockByte(fd, kSaveLockByte, waitMilliseconds);
}

}  // namespace protoreg::platform::posix
