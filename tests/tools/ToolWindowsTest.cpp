// What protoreg.exe does as Windows programs do: text output with CR LF and
// exact bytes where they matter, names and paths beyond the ANSI code page,
// and messages in the system's words.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RunTool.h"
#include "support/TestFiles.h"

namespace {

using protoreg::testing::Contains;
using protoreg::testing::RunTool;
using protoreg::testing::RunToolWithInput;
using protoreg::testing::ToolResult;
using protoreg::testing::WriteFile;

class ToolWindowsTest : public protoreg::testing::ToolTestBase {};

const std::string& kBase = protoreg::testing::kBaseSettings;

// Whether every line break of `text` is CR LF.
bool AllCrLf(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            return false;
        }
    }
    return true;
}

// Text goes out with CR LF; JSON, NUL-terminated names and diffs as the
// bytes they are.
TEST_F(ToolWindowsTest, TextEndsLinesWithCrLfAndExactOutputIsExact) {
    WriteFile(file, kBase);
    enum class Output { Text, Exact };
    const struct {
        const char* name;
        std::vector<std::string> args;
        Output output;
        std::string bytes;  // the exact output, where the case knows it
    } cases[] = {
        {"show", {"show", file}, Output::Text, ""},
        {"get", {"get", file, "generate"}, Output::Text, ""},
        {"help", {"--help"}, Output::Text, ""},
        {"show --json", {"show", "--json", file}, Output::Exact, ""},
        {"get -z", {"get", "-z", file, "generate"}, Output::Exact, std::string("B\0A\0", 4)},
        {"a dry run's diff", {"enable", "--dry-run", file, "B"}, Output::Exact, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        ASSERT_FALSE(r.rawOut.empty());
        if (c.output == Output::Text) {
            EXPECT_TRUE(AllCrLf(r.rawOut)) << r.rawOut;
        } else if (!c.bytes.empty()) {
            EXPECT_EQ(r.rawOut, c.bytes);
        } else {
            EXPECT_EQ(r.rawOut.find('\r'), std::string::npos) << r.rawOut;
        }
    }
    // A file with CR LF lines: the diff carries its lines as they are.
    std::string crlf = kBase;
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
        crlf.insert(at, "\r");
    }
    WriteFile(file, crlf);
    const ToolResult r = RunTool({"disable", "--dry-run", file, "A"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.rawOut, "\n-ActiveTypes=A\r\n")) << r.rawOut;
    EXPECT_FALSE(Contains(r.rawOut, "\r\r")) << r.rawOut;
}

// A path and names beyond any legacy ANSI code page: the tool reads its
// command line in UTF-16 and hands names to the library in UTF-8, the code
// page of its process.
TEST_F(ToolWindowsTest, PathsAndNamesBeyondTheAnsiCodePage) {
    const std::string name = "\xce\xb1\xce\xb2\xce\xb3-\xe6\x97\xa5\xe6\x9c\xac.ini";  // αβγ-日本
    const std::filesystem::path wide =
        std::filesystem::path(dir.path()) / std::filesystem::u8path(name);
    {
        std::ofstream out(wide, std::ios::binary);
        out << kBase;
    }
    const std::string path = dir.path() + "\\" + name;
    const std::string omega = "\xce\xa9";  // Ω
    ToolResult r = RunTool({"enable", path, omega});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, path + ": '" + omega + "' is a new type")) << r.err;
    std::ifstream in(wide, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Contains(saved, "\nActiveTypes=A," + omega + "\n")) << saved;
    r = RunTool({"check", path, omega});
    EXPECT_EQ(r.status, 0) << r.err;
    // A list of names is bytes, UTF-8 as the command line's, one a line:
    // CR LF ends a line as LF does.
    r = RunToolWithInput({"get", "--files-from", "-", "active"}, path + "\r\n" + path + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, path + ": A\n" + path + ": " + omega + "\n" + path + ": A\n" + path + ": " +
                         omega + "\n")
        << r.err;
}

// The system's words for why a file cannot be read, never a number.
TEST_F(ToolWindowsTest, MessagesNameTheCauseInTheSystemsWords) {
    WriteFile(file, kBase);
    wchar_t* words = nullptr;
    ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, ERROR_SHARING_VIOLATION, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    ASSERT_NE(words, nullptr);
    // Its first words, where they are ASCII.
    std::string expected;
    for (const wchar_t* c = words; *c != L'\0' && *c < 0x80 && expected.size() < 12; ++c) {
        expected += static_cast<char>(*c);
    }
    ::LocalFree(words);
    // Held open without sharing, as some editors hold a file.
    const HANDLE held = ::CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const ToolResult r = RunTool({"show", file});
    ::CloseHandle(held);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Contains(r.err, file + ": cannot read: " + expected)) << r.err << expected;
}

}  // namespace
