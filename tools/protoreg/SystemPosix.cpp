#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "System.h"

namespace protoreg::tool {

namespace {

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string ErrorText(int error) {
    return std::strerror(error);
}

std::string ReadProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    return "cannot read: " + ErrorText(::access(path.c_str(), R_OK) != 0 ? errno : EIO);
}

std::string OpenProblem(const std::string& path, int error) {
    const std::string dir = DirectoryOf(path);
    if (error == ENOENT || error == ENOTDIR) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) {
            return errno == ENOENT ? "the directory " + dir + " does not exist"
                                   : "cannot reach the directory " + dir + ": " + ErrorText(errno);
        }
        if (!S_ISDIR(st.st_mode)) {
            return dir + " is not a directory";
        }
    }
    struct stat st {};
    if (error == EACCES && ::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        return "permission denied (the directory " + dir + " is not writable)";
    }
    return ErrorText(error);
}

std::string SaveProblem(const std::string& path, bool existed) {
    const std::string dir = DirectoryOf(path);
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) == 0) {
        if ((fs.f_flag & ST_RDONLY) != 0) {
            return "read-only file system";
        }
        if (fs.f_bavail == 0) {
            return "no space left on device";
        }
    }
    if (existed && ::access(path.c_str(), W_OK) != 0) {
        return "permission denied (the file is not writable)";
    }
    if (!existed && ::access(dir.c_str(), W_OK | X_OK) != 0) {
        return "permission denied (the directory " + dir + " is not writable)";
    }
    return "the file does not hold the new contents";
}

}  // namespace protoreg::tool
