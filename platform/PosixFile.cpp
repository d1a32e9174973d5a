#include "platform/PosixFile.h"

#include <time.h>

#include "platform/PosixCalls.h"

namespace protoreg::platform::posix {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Unchanged(int fd, const struct stat& read) {
    struct stat now {};
    return ::fstat(fd, &now) == 0 && SameFile(now, read) && now.st_size == read.st_size &&
           SameTime(now.st_mtim, read.st_mtim) && SameTime(now.st_ctim, read.st_ctim);
}

bool NameIsFile(int dir, const char* name, int fd) {
    struct stat byName {};
    struct stat byFd {};
    return ::fstatat(dir, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &byFd) == 0 &&
           SameFile(byName, byFd);
}

void Pause(long milliseconds) {
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000};
    ::nanosleep(&pause, nullptr);
}

bool WriteAllAt(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t written = ActivePosixCalls().pwrite(fd, bytes.data(), bytes.size(), offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
        offset += written;
    }
    return true;
}

bool Sync(int fd) {
    while (ActivePosixCalls().fsync(fd) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool TruncateTo(int fd, off_t size) {
    while (::ftruncate(fd, size) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

int OpenDirectory(int at, const char* path, int flags) {
    return ActivePosixCalls().openat(at, path, kPathFlags | O_DIRECTORY | flags, 0);
}

std::pair<std::string, std::string> SplitPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {std::string(), std::string(path)};
    }
    return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

FileProblem SystemProblem(int error) {
    FileProblem problem;
    problem.kind = FileProblem::Kind::System;
    problem.error = error;
    problem.missing = error == ENOENT;
    return problem;
}

FileProblem NotRegular(const struct stat& st) {
    FileProblem problem;
    problem.kind = FileProblem::Kind::NotRegular;
    problem.error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return problem;
}

}  // namespace protoreg::platform::posix
