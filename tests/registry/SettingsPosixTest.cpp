// LoadTypes and SaveTypes where POSIX file semantics are the point: one read
// per load, and permissions that apply to an unprivileged user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <protoreg/MultiUser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/PosixCalls.h"
#include "support/TestFiles.h"

namespace {

using protoreg::testing::ListDirectory;
using protoreg::testing::ReadFile;
using protoreg::testing::RunUnprivileged;
using protoreg::testing::StatOf;
using protoreg::testing::TempDir;
using protoreg::testing::WriteFile;

using Names = CStringArray;

class SettingsPosixTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Declared after dir because members are initialised in declaration order, and the path is
    // built from the finished directory.
    const std::string path = dir / "settings.ini";
};

TEST_F(SettingsPosixTest, LoadReadsTheFileOnce) {
    WriteFile(path,
              "[General]\nAdditionalTypes=A\nActiveTypes=A\n[ExtraKeys]\nAdditionalTypes=B\n");
    // Static because the hook below captures nothing and so can't reach an ordinary local. It is
    // reset separately, since a static keeps its count when the test is repeated in one process.
    static int opens = 0;
    opens = 0;
    protoreg::platform::PosixCalls counting = protoreg::platform::RealPosixCalls();
    counting.openat = [](int at, const char* file, int flags, mode_t mode) {
        // Opens of directories are left out, so the count covers only opens of files.
        opens += (flags & O_DIRECTORY) == 0 ? 1 : 0;
        return ::openat(at, file, flags, mode);
    };
    protoreg::platform::ActivePosixCalls() = counting;
    CMultiUser user;
    user.LoadTypes(path.c_str());
    // Put back before the checks, so that later tests in this process don't run through the
    // counting hook.
    protoreg::platform::ActivePosixCalls() = protoreg::platform::RealPosixCalls();
    EXPECT_EQ(opens, 1);
    // B stands under [ExtraKeys], so it must not show up among the types.
    EXPECT_EQ(user.multiTypes, Names{"A"});
    EXPECT_EQ(user.activeTypes, Names{"A"});
}

TEST_F(SettingsPosixTest, SaveOfUnchangedValuesKeepsTheSameFile) {
    WriteFile(path,
              "[General]\nAdditionalTypes=A\nActiveTypes=\nGenerateTypes=\n"
              "RecordedProtocols=\n");
    // A file put in place by a rename brings its own inode number, so an equal number shows that
    // the old file is still there.
    const ino_t before = StatOf(path).st_ino;
    CMultiUser user;
    user.multiTypes = {"A"};
    user.SaveTypes(path.c_str());
    EXPECT_EQ(StatOf(path).st_ino, before);
    user.SetType("B", 1);
    user.SaveTypes(path.c_str());
    EXPECT_NE(StatOf(path).st_ino, before) << "a changed file is replaced, not rewritten";
}

TEST_F(SettingsPosixTest, SaveNeverWritesAFileItCannotReadOrWrite) {
    const std::string file = "[General]\nAdditionalTypes=Old\n";
    // 0444 takes away writing and 0222 reading. The directory itself stays writable, so a rename
    // could still replace the file; the save has to respect the file's own mode.
    for (const mode_t mode : {0444, 0222}) {
        SCOPED_TRACE(mode);
        WriteFile(path, file);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(RunUnprivileged([&] {
                      CMultiUser user;
                      user.SetType("New", 1);
                      user.SaveTypes(path.c_str());
                  }),
                  0);
        ::chmod(path.c_str(), 0644);
        // Readable again only because the mode was put back, which also lets the next round write
        // the file.
        EXPECT_EQ(ReadFile(path), file);
        // A temporary file left behind by the refused save would show up as a second name.
        EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
    }
}

}  // namespace
