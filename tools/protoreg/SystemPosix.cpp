/*
 * Answers the tool's questions to the system through POSIX calls: paths, journals, streams,
 * limits, users and the terminal. A journal is opened and read back under the same ownership test,
 * and its checks look at the open descriptor, so they hold for the very file that is used. Streams
 * take another path, from a name to a descriptor the caller already holds and then to a read up to
 * the end. Both kinds of read stop at the library's size limit. Journal and stream calls report
 * failure by their result, with the reason in `problem`.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "FileErrors.h"
#include "System.h"
#include "registry/Files.h"

namespace protoreg::tool {

std::string AbsolutePath(const std::string& path) {
    // An empty path stays empty rather than turn into the current directory.
    if (path.empty() || path.front() == '/') {
        return path;
    }
    std::string directory(256, '\0');
    // ERANGE means that the buffer is too short: it grows from 256 to 512, 1024 and so on. Any
    // other error leaves the path as it was.
    while (::getcwd(directory.data(), directory.size()) == nullptr) {
        if (errno != ERANGE) {
            return path;
        }
        directory.resize(directory.size() * 2);
    }
    // Drops the NULs that fill the rest of the buffer; otherwise `path` would be appended after
    // them.
    directory.resize(std::strlen(directory.c_str()));
    // The root already ends in a slash: "/" and "a" give "/a".
    return directory + (directory.back() == '/' ? "" : "/") + path;
}

namespace {

// Why a journal `st` describes must not be trusted: another user's, or
// one that others may write; empty where it may.
std::string StrangersJournal(const struct stat& st) {
    // The effective user is the one that files created by this process belong to.
    if (st.st_uid != ::geteuid()) {
        return "it belongs to " + UserName(st.st_uid) + ", not to you";
    }
    // Write permission for the group is enough to refuse: mode 0620 fails, 0644 passes. Reading by
    // others is not tested.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "others may write it";
    }
    return std::string();
}

}  // namespace

AppendFile::~AppendFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

bool AppendFile::Open(const std::string& path, std::string& problem) {
    // O_APPEND puts each write at the end, and O_NONBLOCK keeps a FIFO without a reader from
    // holding up the open. The mode 0600 applies only to a file created here, so one that was
    // there before is judged by the checks below.
    const int fd = ::open(
        path.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        problem = errno == ELOOP ? "a symbolic link: not followed" : ErrorText(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = S_ISREG(st.st_mode) ? ErrorText(errno) : "not a regular file";
        ::close(fd);
        return false;
    }
    problem = StrangersJournal(st);
    if (!problem.empty()) {
        ::close(fd);
        return false;
    }
    // Set only after the checks pass. The failures above close the descriptor themselves, so the
    // destructor closes none twice.
    handle_ = fd;
    return true;
}

bool ReadJournalFile(const std::string& path, std::string& bytes, std::string& problem) {
    if (path == "-") {
        return ReadInput(path, bytes, problem);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        problem = errno == ELOOP    ? "a symbolic link: not followed"
                  : errno == ENOENT ? "no such file"
                                    : ErrorText(errno);
        return false;
    }
    struct stat st {};
    bool read = ::fstat(fd, &st) == 0;
    // The order matters: `st` means something only if fstat succeeded, and the owner is looked at
    // only for a regular file. An empty `problem` then stands for a file that may be read.
    problem = !read                  ? ErrorText(errno)
              : !S_ISREG(st.st_mode) ? "not a regular file"
                                     : StrangersJournal(st);
    read = read && problem.empty();
    if (read && static_cast<std::uint64_t>(st.st_size) > registry::MostBytesHeld()) {
        problem = StreamTooLarge();
        read = false;
    }
    bytes.clear();
    char buffer[64 * 1024];
    while (read) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            problem = ErrorText(errno);
            read = false;
        } else if (n == 0) {
            // Checked again while reading, as the file may have grown since its size was taken. A
            // file of exactly the limit is accepted. After a failure `bytes` may hold a part, so
            // callers go by the result.
            break;
        } else if (bytes.size() + static_cast<std::size_t>(n) > registry::MostBytesHeld()) {
            problem = StreamTooLarge();
            read = false;
        } else {
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return read;
}

// Needs a successful Open first. Calls on one journal must not overlap: a failed write cuts the
// file back to the size it had at the start, and would take along lines that another call added
// meanwhile.
bool AppendFile::Append(std::string_view bytes, std::string& problem) {
    const int fd = static_cast<int>(handle_);
    // Where the line starts: a line written in part is cut off again, so
    // that the journal holds whole lines only.
    struct stat st {};
    const bool sized = ::fstat(fd, &st) == 0;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of no bytes sets no errno, so EIO stands in for the cause.
            problem = ErrorText(n < 0 ? errno : EIO);
            if (sized) {
                static_cast<void>(::ftruncate(fd, st.st_size));
            }
            return false;
        }
        // A write may take only part: if 60 of 100 bytes went out, the next round writes the other
        // 40.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Waits until the data, and the file size needed to read it back, have reached the disk.
    if (::fdatasync(fd) != 0) {
        problem = ErrorText(errno);
        return false;
    }
    return true;
}

std::string ErrorText(int error) {
    // strerror_r, as files are worked on from several threads at once.
    char buffer[256] = {};
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    // This form may return a fixed text and leave `buffer` unused, so its result is what counts,
    // not the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);  // the GNU form gives the text
#else
    return ::strerror_r(error, buffer, sizeof buffer) == 0 ? std::string(buffer)
                                                           : "error " + std::to_string(error);
#endif
}

std::string UserName(unsigned uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // An unknown user is no error: the call returns 0 and leaves `found` null. The name lies in
    // `buffer`, and is copied into the returned string before that goes away.
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr) {
        return found->pw_name;
    }
    return "user " + std::to_string(uid);
}

std::vector<std::string> Arguments(int argc, char** argv) {
    // With argc 0 there is no program name to skip, and starting at 1 would put the start of the
    // range past its end.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

// Nothing to do: POSIX streams make no difference between text and bytes, which also holds for
// ExactOutput.
void SetUpStreams() {}

// With SIGXFSZ ignored, a write past the file-size limit returns EFBIG instead of ending the
// process.
std::size_t SetUpLimits() {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0) {
        return 0;
    }
    // A soft limit of 1024 under a hard one of 4096 becomes 4096. If raising it fails, `files`
    // keeps the old values and 1024 is returned.
    if (files.rlim_cur < files.rlim_max) {
        struct rlimit raised = files;
        raised.rlim_cur = files.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            files = raised;
        }
    }
    return files.rlim_cur == RLIM_INFINITY ? 0 : static_cast<std::size_t>(files.rlim_cur);
}

void ExactOutput() {}

std::string OutputErrorText() {
    // Reads errno as the failed write left it, so it must be called before anything else can
    // change it.
    return ErrorText(errno != 0 ? errno : EIO);
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// Reads `fd` to its end into `bytes`, up to the most bytes the library
// holds of a file: a stream without end (a device, a hostile peer) fails
// there rather than take all memory.
bool ReadToEnd(int fd, std::string& bytes, std::string& problem) {
    const std::size_t limit = registry::MostBytesHeld();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            // `bytes` never exceeds the limit, so the subtraction cannot wrap; this needs `bytes`
            // to start within it, and ReadStream clears it first. With a limit of 100 and 90 held,
            // 10 more fit and 11 fail.
            if (static_cast<std::size_t>(got) > limit - bytes.size()) {
                problem = StreamTooLarge();
                return false;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return true;
        } else if (errno != EINTR) {
            problem = "cannot read: " + ErrorText(errno);
            return false;
        }
    }
}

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

namespace {

// The descriptor that `path` hands over, for /dev/fd/N: N, where N is a
// number; -1 for any other path.
int HandedDescriptor(const std::string& path) {
    constexpr std::string_view kPrefix = "/dev/fd/";
    // At most nine digits, so that the number fits an int and stoi cannot throw. "/dev/fd/3" gives
    // 3; "/dev/fd/" and "/dev/fd/3x" give -1.
    if (path.size() <= kPrefix.size() || path.compare(0, kPrefix.size(), kPrefix) != 0 ||
        path.size() - kPrefix.size() > 9 ||
        path.find_first_not_of("0123456789", kPrefix.size()) != std::string::npos) {
        return -1;
    }
    return std::stoi(path.substr(kPrefix.size()));
}

}  // namespace

StreamRead ReadStream(const std::string& path, std::string& bytes, std::string& problem) {
    bytes.clear();
    // The descriptor belongs to the caller and is not closed here. Reading uses it up: a second
    // read of the same pipe finds nothing of what the first one took.
    const int fd = path == "-" ? STDIN_FILENO : HandedDescriptor(path);
    if (fd < 0) {
        return StreamRead::NotAStream;
    }
    struct stat st {};
    // Also catches a number that names no open descriptor.
    if (::fstat(fd, &st) != 0) {
        problem = "cannot read: " + ErrorText(errno);
        return StreamRead::Failed;
    }
    if (S_ISDIR(st.st_mode)) {
        problem = path == "-" ? "standard input is a directory" : "not a regular file";
        return StreamRead::Failed;
    }
    // Standard input may be a terminal, typed into; a descriptor handed
    // over by name is a pipe, a socket or a file, never a device.
    if (path != "-" && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
        problem = "not a regular file";
        return StreamRead::Failed;
    }
    return ReadToEnd(fd, bytes, problem) ? StreamRead::Read : StreamRead::Failed;
}

unsigned ProcessorsAvailable() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    // If the call fails, as it does when the system's processor mask is larger than `set`, the
    // count of processors online is used instead.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
#endif
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

bool ErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool OutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

std::size_t TerminalWidth() {
    struct winsize size {};
    // A terminal that does not know its size reports 0 columns; that, and a width of 1, give 80 as
    // well.
    return ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col : 80;
}

}  // namespace protoreg::tool
