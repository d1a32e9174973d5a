// The two locks protoreg takes on a file it saves (LockBytes.h): write locks
// of the open file description (F_OFD_SETLK), on one byte each far beyond
// any real file's end. Internal to the file layer.
#ifndef PROTOREG_PLATFORM_LOCKSPOSIX_H
#define PROTOREG_PLATFORM_LOCKSPOSIX_H

#include <cstdint>

namespace protoreg::platform::posix {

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
// read lock. A file system without locks is written without one. The
// routine is the host's edit lock's (<protoreg/EditLock.h>): one for both.
Locking LockByte(int fd, std::int64_t byte, long waitMilliseconds);
// The savers' lock (kSaveLockByte).
Locking LockForSaving(int fd, long waitMilliseconds);

}  // namespace protoreg::platform::posix

#endif  // PROTOREG_PLATFORM_LOCKSPOSIX_H
