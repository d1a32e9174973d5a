#include "platform/PosixCalls.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/AccessCopyPosix.h"
#include "platform/FileSystem.h"

namespace protoreg::platform {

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
        posix::CopyAccess,
        [](int fd, void* data, std::size_t size, off_t offset) {
            return ::pread(fd, data, size, offset);
        },
        [](int fd, off_t offset, off_t size) {
#ifdef FALLOC_FL_KEEP_SIZE
            return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, size);
#else
            errno = EOPNOTSUPP;
            return -1;
#endif
        },
        [](const char* path, int flags) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
            open_how how{};
            how.flags = static_cast<std::uint64_t>(flags);
            how.resolve = RESOLVE_NO_SYMLINKS;
            return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
#else
            static_cast<void>(path);
            static_cast<void>(flags);
            errno = ENOSYS;
            return -1;
#endif
        },
        nullptr,
        nullptr,
        FileSnapshot::kMaxHeldBytes,
        FileSnapshot::kDefaultLockWaitMilliseconds,
    };
}

PosixCalls& ActivePosixCalls() {
    static PosixCalls calls = RealPosixCalls();
    return calls;
}

}  // namespace protoreg::platform
