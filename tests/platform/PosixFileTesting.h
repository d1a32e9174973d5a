// What the tests of the POSIX file layer share: the system-call seam
// installed for one scope, calls that fail on purpose, and a directory with
// one settings file in it.
#ifndef PROTOREG_TESTS_PLATFORM_POSIXFILETESTING_H
#define PROTOREG_TESTS_PLATFORM_POSIXFILETESTING_H

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/PosixCalls.h"
#include "support/TestFiles.h"

namespace protoreg::testing {

using platform::ActivePosixCalls;
using platform::FileSnapshot;
using platform::Piece;
using platform::PosixCalls;
using platform::ReadStatus;
using platform::RealPosixCalls;

using Names = std::vector<std::string>;

inline bool OpenAndReplace(const std::string& path, const platform::Pieces& pieces) {
    return FileSnapshot::Open(path.c_str()).Replace(pieces);
}

inline bool OpenAndReplace(const std::string& path, std::string_view bytes) {
    return OpenAndReplace(path, platform::Pieces{bytes});
}

// Installs replacement system calls for one scope and restores the real ones.
class ScopedPosixCalls {
  public:
    explicit ScopedPosixCalls(const PosixCalls& calls) { ActivePosixCalls() = calls; }
    ~ScopedPosixCalls() { ActivePosixCalls() = RealPosixCalls(); }
    ScopedPosixCalls(const ScopedPosixCalls&) = delete;
    ScopedPosixCalls& operator=(const ScopedPosixCalls&) = delete;
};

// The real calls with one change.
inline PosixCalls With(const std::function<void(PosixCalls&)>& change) {
    PosixCalls calls = RealPosixCalls();
    change(calls);
    return calls;
}

// An openat that refuses to create files, with `error`.
template <int error>
int RefuseCreate(int dir, const char* name, int flags, mode_t mode) {
    if ((flags & O_CREAT) != 0) {
        errno = error;
        return -1;
    }
    return ::openat(dir, name, flags, mode);
}

template <int error>
int FailRename(int, const char*, int, const char*, unsigned) {
    errno = error;
    return -1;
}

// A case of a table whose rows install other system calls.
struct FaultCase {
    const char* name;
    PosixCalls calls;
};

class FileSystemPosixTest : public ::testing::Test {
  protected:
    TempDir dir;
    const std::string file = dir / "settings.ini";
};

}  // namespace protoreg::testing

#endif  // PROTOREG_TESTS_PLATFORM_POSIXFILETESTING_H
