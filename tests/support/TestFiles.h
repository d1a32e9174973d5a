// Files and directories for tests: a temporary directory removed with all its
// contents, whole-file helpers, and (on POSIX systems) a way to run code as an
// unprivileged user.
#ifndef PROTOREG_TESTS_SUPPORT_TESTFILES_H
#define PROTOREG_TESTS_SUPPORT_TESTFILES_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace protoreg::testing {

class TempDir {
  public:
    // A new, empty directory (on POSIX systems one that the unprivileged test
    // user may enter and write).
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // The path of `name` inside the directory.
    std::string operator/(const std::string& name) const;

  private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);

// The names in `dir`, sorted, without "." and "..".
std::vector<std::string> ListDirectory(const std::string& dir);

// Moves the modification time of `path` a year back, so that a test can tell
// whether a later step touched the file.
void BackdateFile(const std::string& path);
std::filesystem::file_time_type ModificationTime(const std::string& path);

// What tells the file at `path` from any other on its file system: its
// inode number, or on Windows its file index. A file that replaces it by a
// rename has another.
std::uint64_t FileIdentity(const std::string& path);

// The directory of the committed test fixtures.
std::string DataPath(const std::string& name);

#if !defined(_WIN32)
struct stat StatOf(const std::string& path);

// Runs `body` in a child process whose file permissions apply: when the tests
// run as root, the child first becomes the user and group "nobody". Returns
// the child's exit status (0 when `body` returned normally).
int RunUnprivileged(const std::function<void()>& body);

// When running as root, becomes the user and group "nobody" for good (for a
// child process about to test permissions); otherwise does nothing. Returns
// false when the switch failed.
bool BecomeUnprivileged();

// The user and group ids BecomeUnprivileged switches to.
unsigned UnprivilegedUid();
unsigned UnprivilegedGid();

// A user made for one test (useradd, with no home and no login) and removed
// with it (userdel), so that what names a user names a real one. Where the
// system cannot make one (not root, no useradd), made() is false and the
// test skips.
class TemporaryUser {
  public:
    // A user named `prefix` and this process's id.
    explicit TemporaryUser(const std::string& prefix);
    ~TemporaryUser();
    TemporaryUser(const TemporaryUser&) = delete;
    TemporaryUser& operator=(const TemporaryUser&) = delete;

    bool made() const { return made_; }
    const std::string& name() const { return name_; }
    unsigned uid() const { return uid_; }
    unsigned gid() const { return gid_; }
    // Runs `body` in a child process as this user; its exit status.
    int Run(const std::function<void()>& body) const;

  private:
    std::string name_;
    bool made_ = false;
    unsigned uid_ = 0;
    unsigned gid_ = 0;
};
#endif

}  // namespace protoreg::testing

#endif  // PROTOREG_TESTS_SUPPORT_TESTFILES_H
