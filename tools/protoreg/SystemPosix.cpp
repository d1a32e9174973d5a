/*
 * Answers the tool's questions to the system with POSIX calls: it reads files, pipes and standard
 * input whole, measures the terminal and puts failures into words. ReadProblem, OpenProblem and
 * SaveProblem look at the path afresh instead of taking an error number, so they give a likely
 * reason, not the error that was met. ReadWhole and ReadStream share ReadToEnd for the bytes and
 * Descriptor for closing what they open.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "System.h"

namespace protoreg::tool {

namespace {

// "conf/app.ini" gives "conf", "/app.ini" gives "/" and "app.ini" gives ".", so the result can be
// passed to stat as it is.
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The system's words for error number `error`.
std::string ErrorText(int error) {
    // strerror_r, as files are worked on from several threads at once.
    char buffer[256] = {};
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return ::strerror_r(error, buffer, sizeof buffer);  // the GNU form gives the text
#else
    return ::strerror_r(error, buffer, sizeof buffer) == 0 ? std::string(buffer)
                                                           : "error " + std::to_string(error);
#endif
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
    // With argc 0 there is no program name to skip, and argv + 1 would put the start of the range
    // past its end.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void SetUpStreams() {}

void ExactOutput() {}

std::string OutputErrorText() {
    return ErrorText(errno != 0 ? errno : EIO);
}

std::string ReadProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    // EIO is given where access finds nothing against reading, so that the message still has a
    // reason.
    return "cannot read: " + ErrorText(::access(path.c_str(), R_OK) != 0 ? errno : EIO);
}

std::string OpenProblem(const std::string& path, bool missing) {
    // The error number that opening the file for writing gives.
    const int error = missing ? ENOENT : ::access(path.c_str(), W_OK) != 0 ? errno : EACCES;
    const std::string dir = DirectoryOf(path);
    // These two can be the directory's doing: for conf/app.ini with no conf, the message names
    // conf. If the directory is there, the error is told for the file at the end.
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
    // The file system is asked first, as on a read-only one access would fail too and be told as a
    // permission problem.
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

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// Reads `fd` to its end into `bytes`.
bool ReadToEnd(int fd, std::string& bytes, std::string& problem) {
    char buffer[65536];
    for (;;) {
        // A short read is not the end of a pipe; only 0 is. A read broken off by a signal (EINTR)
        // is tried again, and after a failure bytes keeps what came before.
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return true;
        } else if (errno != EINTR) {
            problem = "cannot read: " + ErrorText(errno);
            return false;
        }
    }
}

// Closes its descriptor when it goes out of scope. A negative one, from a failed open, is held but
// not closed; copying is barred since two owners would close the same number twice.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

bool ReadWhole(const std::string& path, std::string& bytes, std::string& problem) {
    bytes.clear();
    if (path == "-") {
        return ReadToEnd(STDIN_FILENO, bytes, problem);
    }
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0) {
        problem = errno == ENOENT ? "no such file" : "cannot read: " + ErrorText(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        problem = "is a directory";
        return false;
    }
    return ReadToEnd(file.get(), bytes, problem);
}

StreamRead ReadStream(const std::string& path, std::string& bytes, std::string& problem) {
    bytes.clear();
    if (path == "-") {
        struct stat st {};
        if (::fstat(STDIN_FILENO, &st) == 0 && S_ISDIR(st.st_mode)) {
            problem = "standard input is a directory";
            return StreamRead::Failed;
        }
        return ReadToEnd(STDIN_FILENO, bytes, problem) ? StreamRead::Read : StreamRead::Failed;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        return StreamRead::NotAStream;
    }
    // A named pipe is opened as cat opens it, waiting for its writer; any
    // other device without waiting, and read only if it is a terminal.
    const bool fifo = S_ISFIFO(st.st_mode);
    const Descriptor stream(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (fifo ? 0 : O_NONBLOCK)));
    // The open descriptor is looked at again, as the path may by now name something other than
    // what stat saw.
    if (stream.get() < 0 || ::fstat(stream.get(), &st) != 0) {
        problem = "cannot read: " + ErrorText(errno);
        return StreamRead::Failed;
    }
    if (S_ISREG(st.st_mode)) {
        return StreamRead::NotAStream;  // it changed meanwhile: the library reads it
    }
    if (!S_ISFIFO(st.st_mode) && !(S_ISCHR(st.st_mode) && ::isatty(stream.get()) == 1)) {
        problem = "not a regular file";
        return StreamRead::Failed;
    }
    // Waiting is switched back on: without it a terminal with no input ready would fail with
    // EAGAIN, which ReadToEnd takes for an error.
    const int flags = ::fcntl(stream.get(), F_GETFL);
    if (flags < 0 || ::fcntl(stream.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        problem = "cannot read: " + ErrorText(errno);
        return StreamRead::Failed;
    }
    return ReadToEnd(stream.get(), bytes, problem) ? StreamRead::Read : StreamRead::Failed;
}

bool ErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

std::size_t TerminalWidth() {
    struct winsize size {};
    // A width of 0 or 1 counts as not known and gives 80.
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
}

}  // namespace protoreg::tool
