// The Windows file layer: a replace keeps the file's security descriptor and
// attributes, and a file that another program holds open, or that has more
// than one name, is rewritten in place.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "support/TestFiles.h"

namespace {

using protoreg::platform::FileSnapshot;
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

}  // namespace
