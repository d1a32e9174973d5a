// The settings file as one edit sees it: loaded, planned and written through
// one resolution of its path, and checked after the write for any byte that
// is not what the edit meant to write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <protoreg/MultiUser.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/PosixCalls.h"
#include "registry/SettingsFile.h"
#include "support/TestFiles.h"

namespace {

using protoreg::platform::ActivePosixCalls;
using protoreg::platform::RealPosixCalls;
using protoreg::profile::PlannedEdit;
using protoreg::profile::ProfileFile;
using protoreg::registry::SettingsFile;
using protoreg::testing::ReadFile;
using protoreg::testing::TempDir;
using protoreg::testing::WriteFile;
using Check = ProfileFile::WriteCheck;

const std::string kOld = "; head\n[General]\nAdditionalTypes=A\n[Other]\nKey=tail\n";
const std::string kOther = "# someone else's file\nexport X=1\n";

// What another writer does to the path between the edit's load and its
// write, with what must come of it.
struct SwapCase {
    const char* name;
    std::function<void(const TempDir&)> swap;
};

// The path is resolved once: an edit that loaded one file never writes
// another, whatever the path names by the time of the write.
TEST(SettingsFilePosixTest, AnEditWritesOnlyTheFileItLoaded) {
    const SwapCase cases[] = {
        {"the name turned into a link to another file",
         [](const TempDir& dir) {
             ASSERT_EQ(std::remove((dir / "settings.ini").c_str()), 0);
             ASSERT_EQ(::symlink((dir / "other").c_str(), (dir / "settings.ini").c_str()), 0);
         }},
        {"another file renamed over the name",
         [](const TempDir& dir) {
             WriteFile(dir / "copy", kOther);
             ASSERT_EQ(std::rename((dir / "copy").c_str(), (dir / "settings.ini").c_str()), 0);
         }},
    };
    for (const SwapCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "settings.ini";
        WriteFile(path, kOld);
        WriteFile(dir / "other", kOther);
        SettingsFile file = SettingsFile::OpenForEdit(path.c_str());
        ASSERT_TRUE(file.File().ReadAll());
        CMultiUser user;
        ASSERT_TRUE(file.Load(user, SettingsFile::Scope::Whole));
        user.SetType("x$(id)", 1);
        const PlannedEdit plan = file.PlanSave(user);
        c.swap(dir);
        EXPECT_FALSE(file.Write(plan));
        EXPECT_EQ(ReadFile(dir / "other"), kOther);
        EXPECT_EQ(file.File().CheckWrite(plan, false), Check::Different);
    }
}

// What happens to the old file while the save runs.
struct DamageCase {
    const char* name;
    void (*during)(const std::string& path);
    Check check;
};

std::string gPath;  // the file the hooks work on

// The edit is checked against the old file as it was read: any other writer
// between the read and the end of the save shows, and so does a save that
// did not take.
TEST(SettingsFilePosixTest, TheCheckAfterAWriteSeesEveryByteThatDiffers) {
    const DamageCase cases[] = {
        {"nothing", nullptr, Check::AsPlanned},
        {"an append",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(::write(fd, "Late=1\n", 7), 7);
             ::close(fd);
         },
         Check::Different},
        {"a rewrite in place",
         [](const std::string& path) { WriteFile(path, "[General]\nAdditionalTypes=B\n"); },
         Check::Different},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        gPath = dir / "settings.ini";
        WriteFile(gPath, kOld);
        static void (*during)(const std::string&) = nullptr;
        during = c.during;
        protoreg::platform::PosixCalls calls = RealPosixCalls();
        calls.beforeReplace = [] {
            if (during != nullptr) {
                during(gPath);
            }
        };
        CMultiUser user;
        user.SetType("B", 1);
        SettingsFile edit = SettingsFile::OpenForEdit(gPath.c_str());
        const PlannedEdit plan = edit.PlanSave(user);
        ActivePosixCalls() = calls;
        const bool written = edit.Write(plan);
        ActivePosixCalls() = RealPosixCalls();
        EXPECT_EQ(edit.File().CheckWrite(plan, written), c.check);
    }
}

TEST(SettingsFilePosixTest, AWriteThatDidNotTakeLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string path = dir / "settings.ini";
    WriteFile(path, kOld);
    CMultiUser user;
    user.SetType("B", 1);
    SettingsFile edit = SettingsFile::OpenForEdit(path.c_str());
    const PlannedEdit plan = edit.PlanSave(user);
    protoreg::platform::PosixCalls failing = RealPosixCalls();
    failing.fsync = [](int) {
        errno = EIO;
        return -1;
    };
    ActivePosixCalls() = failing;
    EXPECT_FALSE(edit.Write(plan));
    ActivePosixCalls() = RealPosixCalls();
    EXPECT_EQ(edit.File().CheckWrite(plan, false), Check::AsItWas);
    EXPECT_EQ(ReadFile(path), kOld);
}

}  // namespace
