// The Windows file layer: a replace keeps the file's security descriptor and
// attributes, and a file that another program holds open, or that has more
// than one name, is rewritten in place.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "support/TestFiles.h"

namespace {

using protoreg::platform::FileSnapshot;
using protoreg::platform::ReadStatus;
using protoreg::testing::ListDirectory;
using protoreg::testing::ReadFile;
using protoreg::testing::TempDir;
using protoreg::testing::WriteFile;

using Names = std::vector<std::string>;

bool OpenAndReplace(const std::string& path, std::string_view bytes) {
    return FileSnapshot::Open(path.c_str()).Replace(bytes);
}

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());  // the test paths are ASCII
}

// The file's DACL in SDDL form, or "" when it cannot be read.
std::string DaclText(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "";
    }
    LPSTR text = nullptr;
    std::string result;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        result = text;
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return result;
}

class FileSystemWindowsTest : public ::testing::Test {
  protected:
    TempDir dir;
    const std::string file = dir / "settings.ini";
};

TEST_F(FileSystemWindowsTest, AFileHeldOpenByAnotherProgramIsRewrittenInPlace) {
    WriteFile(file, "a longer old content");
    for (const std::string newContents : {"short", "new contents longer than the old ones"}) {
        SCOPED_TRACE(newContents);
        // Hosts and editors often hold a file open sharing reading and
        // writing, but not its deletion: no rename can replace it.
        const HANDLE holder =
            ::CreateFileW(Wide(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        const bool saved = OpenAndReplace(file, newContents);
        ::CloseHandle(holder);
        EXPECT_TRUE(saved);
        EXPECT_EQ(ReadFile(file), newContents);
        EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
    }
}

TEST_F(FileSystemWindowsTest, KeepsTheFileAttributes) {
    WriteFile(file, "old");
    ASSERT_TRUE(
        ::SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(OpenAndReplace(file, "new"));
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_NE(::GetFileAttributesW(Wide(file).c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
}

TEST_F(FileSystemWindowsTest, KeepsAnExplicitAcl) {
    WriteFile(file, "old");
    // A protected DACL of its own: full control for the owner, read for
    // everyone; nothing inherited from the directory.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(
        "D:P(A;;FA;;;OW)(A;;FR;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    const DWORD set =
        ::SetNamedSecurityInfoA(const_cast<char*>(file.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
    const std::string before = DaclText(file);
    if (set != ERROR_SUCCESS || before.find("WD") == std::string::npos) {
        GTEST_SKIP() << "this system keeps no explicit ACL on files";
    }
    ASSERT_TRUE(OpenAndReplace(file, "new"));
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(DaclText(file), before);
}

TEST_F(FileSystemWindowsTest, AHardLinkedFileIsRewrittenSoItsNamesStayOneFile) {
    const std::string other = dir / "other-name.ini";
    WriteFile(file, "old");
    if (!::CreateHardLinkW(Wide(other).c_str(), Wide(file).c_str(), nullptr)) {
        GTEST_SKIP() << "this file system has no hard links";
    }
    ASSERT_TRUE(OpenAndReplace(file, "new"));
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(ReadFile(other), "new");
}

TEST_F(FileSystemWindowsTest, ASaveRemovesWhatADeadSaverLeft) {
    WriteFile(file, "old");
    WriteFile(dir / ".settings.ini.protoreg-tmp", "half a save");
    ASSERT_TRUE(OpenAndReplace(file, "new"));
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
}

// Savers and editors of one file take turns through its byte-range locks,
// and a save that puts a new file in place keeps them on the new file: an
// opener that waited on the old one reads the new one, once the save ends.
TEST_F(FileSystemWindowsTest, TheLocksStayOnWhatTheNameHoldsAcrossASave) {
    using Locks = FileSnapshot::Locks;
    WriteFile(file, "old");
    std::optional<FileSnapshot> first = FileSnapshot::Open(file.c_str(), 0, Locks::EditAndSave);
    ASSERT_EQ(first->status(), ReadStatus::Ok);
    for (const Locks locks : {Locks::Save, Locks::EditAndSave}) {
        const FileSnapshot other = FileSnapshot::Open(file.c_str(), 0, locks);
        EXPECT_TRUE(other.Busy());
    }
    // A preview takes no lock and waits for none.
    EXPECT_EQ(FileSnapshot::Open(file.c_str(), 0, Locks::None).bytes(), "old");

    std::string waited;
    std::thread waiter([this, &waited] {
        const FileSnapshot next = FileSnapshot::Open(file.c_str(), 20'000, Locks::EditAndSave);
        waited = next.Busy() ? "busy" : std::string(next.bytes());
    });
    // Time for the waiter to open the old file and wait for its locks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(first->Replace(std::string_view("new")));
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_TRUE(FileSnapshot::Open(file.c_str(), 0, Locks::Save).Busy());
    first.reset();
    waiter.join();
    EXPECT_EQ(waited, "new");
    EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
}

}  // namespace
