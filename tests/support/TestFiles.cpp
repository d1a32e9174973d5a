/*
 * Gives tests disposable directories, byte-exact file access and, on POSIX systems, child
 * processes with reduced rights. A test typically creates a TempDir, builds paths with its
 * operator/, and passes them to the free helpers, which keep no state between calls. The helpers
 * that drop privileges fork first, so the switch of ids stays in the child and the parent learns
 * the outcome from the exit status. A TemporaryUser must outlive the runs made under it, because
 * its destructor deletes the account.
 */
#include "support/TestFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace protoreg::testing {

namespace {

#if !defined(_WIN32)
// Directories a test made unwritable must be opened up before removal.
void OpenUp(const fs::path& path) {
    std::error_code error;
    // symlink_status looks at the link itself, so a link to a directory is neither chmodded nor
    // entered, and nothing outside the tree changes. The chmod comes before the listing because a
    // directory without read and search permission cannot be walked.
    if (fs::is_directory(fs::symlink_status(path, error))) {
        ::chmod(path.c_str(), 0700);
        for (const auto& entry : fs::directory_iterator(path, error)) {
            OpenUp(entry.path());
        }
    }
}
#endif

}  // namespace

TempDir::TempDir() {
    // The counter is shared by every TempDir in the process and is atomic, so directories made on
    // several threads get different names; the process id separates test programs running side by
    // side.
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            fs::temp_directory_path() /
            ("protoreg-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
             std::to_string(stamp % 1000000));
        // create_directory returns false when the directory already exists, so a leftover is never
        // adopted: the loop goes on with the next counter value.
        if (fs::create_directory(candidate)) {
            path_ = candidate.string();
#if !defined(_WIN32)
            // Writable by the unprivileged user the permission tests switch to.
            ::chmod(path_.c_str(), 0777);
#endif
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
#if !defined(_WIN32)
    // Without this, a non-root run could not delete entries inside a directory that a test had
    // made read-only.
    OpenUp(path_);
#endif
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TempDir::operator/(const std::string& name) const {
    return (fs::path(path_) / fs::path(name).make_preferred()).string();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream bytes;
    // An empty file inserts no characters and sets failbit on `bytes`, yet str() still returns the
    // empty string, so empty input is not an error.
    bytes << in.rdbuf();
    return bytes.str();
}

bool Exists(const std::string& path) {
    std::error_code error;
    // A dangling symbolic link counts as existing, since the link is examined and not its target.
    return fs::exists(fs::symlink_status(path, error));
}

std::vector<std::string> ListDirectory(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    // A directory that cannot be opened gives an end iterator here, so the result is an empty list
    // and no exception.
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void BackdateFile(const std::string& path) {
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24 * 365));
}

fs::file_time_type ModificationTime(const std::string& path) {
    return fs::last_write_time(path);
}

std::uint64_t FileIdentity(const std::string& path) {
#if defined(_WIN32)
    // Asking only for attributes and sharing every access lets the lookup work while another
    // handle has the file open.
    const HANDLE file = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = file != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
    }
    if (!known) {
        throw std::runtime_error("cannot look at " + path);
    }
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 4294967298.
    return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
#else
    return StatOf(path).st_ino;
#endif
}

std::string DataPath(const std::string& name) {
    return (fs::path(PROTOREG_TEST_DATA) / name).string();
}

#if !defined(_WIN32)

struct stat StatOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        throw std::runtime_error("cannot stat " + path + ": " + std::strerror(errno));
    }
    return st;
}

unsigned UnprivilegedUid() {
    const passwd* nobody = ::getpwnam("nobody");
    return nobody != nullptr ? nobody->pw_uid : 65534;
}

unsigned UnprivilegedGid() {
    const group* nogroup = ::getgrnam("nogroup");
    return nogroup != nullptr ? nogroup->gr_gid : 65534;
}

bool BecomeUnprivileged() {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(UnprivilegedGid()) == 0 &&
                                ::setuid(UnprivilegedUid()) == 0);
}

TemporaryUser::TemporaryUser(const std::string& prefix)
    : name_(prefix + std::to_string(::getpid())) {
    if (::geteuid() != 0 || ::access("/usr/sbin/useradd", X_OK) != 0) {
        return;
    }
    const std::string add = "/usr/sbin/useradd --system --no-create-home --no-user-group --gid " +
                            std::to_string(UnprivilegedGid()) + " --shell /usr/sbin/nologin " +
                            name_ + " >/dev/null 2>&1";
    // Another test's useradd may hold the user database's lock a moment.
    bool added = false;
    // At most 20 tries with a 100 ms pause after each failure, so about 2 seconds of pauses before
    // giving up.
    for (int attempt = 0; attempt < 20 && !added; ++attempt) {
        added = std::system(add.c_str()) == 0;
        if (!added) {
            ::usleep(100 * 1000);
        }
    }
    if (!added) {
        return;
    }
    const passwd* user = ::getpwnam(name_.c_str());
    if (user == nullptr) {
        return;
    }
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
    made_ = true;
}

TemporaryUser::~TemporaryUser() {
    if (made_) {
        static_cast<void>(std::system(("/usr/sbin/userdel " + name_ + " >/dev/null 2>&1").c_str()));
    }
}

// Requires made() to be true, since uid_ and gid_ stay 0 otherwise. Status 125 means the switch of
// ids failed and `body` never ran. Leaving by _exit keeps the child from running exit handlers and
// destructors copied from the parent, such as one that removes a TempDir still in use.
int TemporaryUser::Run(const std::function<void()>& body) const {
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) {
            ::_exit(125);
        }
        body();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        }
    }
    // An exit with 3 returns 3; death by signal 9 returns 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunUnprivileged(const std::function<void()>& body) {
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (child == 0) {
        // For a non-root caller this succeeds without changing anything, so `body` runs under the
        // current user, unlike TemporaryUser::Run, which always switches.
        if (!BecomeUnprivileged()) {
            ::_exit(125);
        }
        body();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif

}  // namespace protoreg::testing
