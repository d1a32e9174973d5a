// Files and directories for tests: a temporary directory removed with all its
// contents, whole-file helpers, and a way to run code as an unprivileged user.
#ifndef PROTOREG_TESTS_SUPPORT_TESTFILES_H
#define PROTOREG_TESTS_SUPPORT_TESTFILES_H

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace protoreg::testing {

class TempDir {
  public:
    // A new directory that the unprivileged test user may enter and write.
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
struct stat StatOf(const std::string& path);

// The names in `dir`, sorted, without "." and "..".
std::vector<std::string> ListDirectory(const std::string& dir);

// Sets the modification time of `path` to a fixed moment in the past, so that
// a test can tell whether a later step touched the file.
void BackdateFile(const std::string& path);

// Runs `body` in a child process whose file permissions apply: when the tests
// run as root, the child first becomes the user and group "nobody". Returns
// the child's exit status (0 when `body` returned normally).
int RunUnprivileged(const std::function<void()>& body);

// The user and group ids RunUnprivileged switches to when running as root.
unsigned UnprivilegedUid();
unsigned UnprivilegedGid();

// The directory of the committed test fixtures.
std::string DataPath(const std::string& name);

}  // namespace protoreg::testing

#endif  // PROTOREG_TESTS_SUPPORT_TESTFILES_H
