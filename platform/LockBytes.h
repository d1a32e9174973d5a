// The two locks that protoreg takes on a settings file, as byte ranges of the
// file for POSIX open-file-description write locks (fcntl F_OFD_SETLK,
// F_WRLCK, SEEK_SET, length 1). Both lie far beyond the end of any real
// file, so that they lock no data, and they are distinct, so that an edit
// that holds the edit lock can still save:
//  - the edit lock, held by an edit from its load to the end of its save:
//    the tool's edits (FileSnapshot::Locks::EditAndSave), or a host that
//    loads, changes and saves through the public class. Such a host opens
//    the file for writing, takes the lock (F_OFD_SETLK, F_WRLCK, SEEK_SET,
//    kEditLockByte, length 1; tried again until a deadline, not waited for
//    without end with F_OFD_SETLKW: anyone who may read the file can hold
//    a read lock there for as long as they like), checks that the path
//    still names the locked file (stat of the path against fstat of the
//    descriptor: a save may have put a new file in its place; then it
//    closes and starts over), and keeps the descriptor open until its save
//    returns. Edits take the edit lock before the savers' lock, never the
//    other way round;
//  - the save lock, held by every save from its read to its replace (see
//    platform::FileSnapshot::Open).
// Only those who may write the file can take a write lock. On Windows the
// same bytes are locked with LockFileEx (LOCKFILE_EXCLUSIVE_LOCK, one byte),
// on a handle open for reading and writing with every sharing flag, held
// open as the descriptor is; the check that the path still names the
// locked file compares file indexes.
#ifndef PROTOREG_PLATFORM_LOCKBYTES_H
#define PROTOREG_PLATFORM_LOCKBYTES_H

#include <protoreg/EditLock.h>

#include <cstdint>

namespace protoreg::platform {

// Defined with the host's edit lock (<protoreg/EditLock.h>), whose routine
// takes every one of these locks, the library's own included.
constexpr std::int64_t kEditLockByte = lock_detail::kEditLockByte;
constexpr std::int64_t kSaveLockByte = lock_detail::kSaveLockByte;

}  // namespace protoreg::platform

#endif  // PROTOREG_PLATFORM_LOCKBYTES_H
