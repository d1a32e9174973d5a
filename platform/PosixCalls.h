// The system calls through which settings files are opened, read, written
// and renamed, so that tests can make each of them fail in turn, count them,
// or act between the read and the replace. Production code uses the real
// calls.
#ifndef PROTOREG_PLATFORM_POSIXCALLS_H
#define PROTOREG_PLATFORM_POSIXCALLS_H

#include <sys/types.h>

#include <cstddef>

namespace protoreg::platform {

struct PosixCalls {
    int (*openat)(int dir, const char* name, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* data, std::size_t size);
    ssize_t (*pwrite)(int fd, const void* data, std::size_t size, off_t offset);
    int (*fsync)(int fd);
    // renameat2: `flags` is 0 or RENAME_NOREPLACE.
    int (*renameat)(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
    // Gives `to` the extended attributes, ACL and permission bits of `from`;
    // 0 on success, -1 with errno set.
    int (*copyAccess)(int from, int to);
    ssize_t (*pread)(int fd, void* data, std::size_t size, off_t offset);
    // Claims space for [offset, offset + size) without changing the
    // length (fallocate with FALLOC_FL_KEEP_SIZE); 0, or -1 with errno set
    // (EOPNOTSUPP where the file system cannot).
    int (*reserve)(int fd, off_t offset, off_t size);
    // openat2 with RESOLVE_NO_SYMLINKS: opens `path` only where no symbolic
    // link lies on it (ELOOP where one does; ENOSYS where the system cannot
    // tell).
    int (*openWithoutLinks)(const char* path, int flags);
    // Run at the start of FileSnapshot::Replace, and in an atomic replace
    // once the new file is written, just before it is checked and renamed
    // into place; null in production. Tests act there as another writer.
    void (*beforeReplace)();
    void (*beforeRename)();
    // The most bytes a snapshot holds (FileSnapshot::kMaxHeldBytes in
    // production), so that tests can reach the limit with small files.
    std::size_t maxHeldBytes;
    // How long a save waits for the locks by default
    // (FileSnapshot::kDefaultLockWaitMilliseconds in production), so that
    // tests of a save that gives up need not wait half a minute.
    long lockWaitMilliseconds;
};

// The calls in use; a test may replace entries and must restore them.
PosixCalls& ActivePosixCalls();

// The real system calls.
PosixCalls RealPosixCalls();

}  // namespace protoreg::platform

#endif  // PROTOREG_PLATFORM_POSIXCALLS_H
