// The system calls through which files are opened and written, so that tests
// can make each of them fail in turn or count them. Production code uses the
// real calls.
#ifndef PROTOREG_PLATFORM_POSIXCALLS_H
#define PROTOREG_PLATFORM_POSIXCALLS_H

#include <sys/types.h>

#include <cstddef>

namespace protoreg::platform {

struct PosixCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);
};

// The calls in use; a test may replace entries and must restore them.
PosixCalls& ActivePosixCalls();

// The real system calls.
PosixCalls RealPosixCalls();

}  // namespace protoreg::platform

#endif  // PROTOREG_PLATFORM_POSIXCALLS_H
