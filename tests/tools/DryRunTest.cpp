// A dry run previews exactly the save that follows it: for files of every
// shape, the diff it prints, applied to the old text, gives the text of the
// file after the real edit, byte for byte in the file's own encoding.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "RunTool.h"
#include "profile/ProfileEncoding.h"
#include "support/TestFiles.h"

namespace {

using protoreg::profile::DecodedProfile;
using protoreg::profile::DecodeProfile;
using protoreg::profile::EncodeProfile;
using protoreg::testing::DataPath;
using protoreg::testing::Exists;
using protoreg::testing::ListDirectory;
using protoreg::testing::ReadFile;
using protoreg::testing::RunTool;
using protoreg::testing::TempDir;
using protoreg::testing::ToolResult;
using protoreg::testing::WriteFile;

const std::string kSettings = "[General]\nAdditionalTypes=A\nActiveTypes=A\n";

// The lines of `text`, each with its LF, as the diff cuts them.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// `old` with the unified diff `diff` applied; nothing when a hunk does not
// fit the text (its context or removed lines differ).
std::optional<std::string> ApplyDiff(const std::string& old, const std::string& diff) {
    const std::vector<std::string> before = Lines(old);
    const std::vector<std::string> patch = Lines(diff);
    std::vector<std::string> after;
    std::size_t at = 0;  // the next line of `before` not yet taken
    for (std::size_t i = 2; i < patch.size(); ++i) {
        const std::string& line = patch[i];
        if (line.rfind("@@ -", 0) == 0) {
            std::size_t first = std::stoul(line.substr(4));
            const std::size_t comma = line.find(',');
            const bool empty = comma < line.find(' ', 4) && std::stoul(line.substr(comma + 1)) == 0;
            first = empty ? first : first - 1;
            for (; at < first && at < before.size(); ++at) {
                after.push_back(before[at]);
            }
            continue;
        }
        // A "\ No newline" line takes the LF off the line before it.
        const bool noNewline = i + 1 < patch.size() && patch[i + 1][0] == '\\';
        std::string text = line.substr(1);
        if (noNewline && !text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        if (line[0] == '\\') {
            continue;
        }
        if (line[0] == ' ' || line[0] == '-') {
            if (at >= before.size() || before[at] != text) {
                return std::nullopt;
            }
            ++at;
        }
        if (line[0] == ' ' || line[0] == '+') {
            after.push_back(text);
        }
    }
    std::string result;
    for (const std::string& line : after) {
        result += line;
    }
    for (; at < before.size(); ++at) {
        result += before[at];
    }
    return result;
}

struct DryRunCase {
    const char* fixture;
    std::vector<std::string> edit;  // FILE is inserted after the command
};

// The diff of a dry run, applied to the old file, gives the file that the
// edit then saves; and the edit with --diff prints that same diff.
TEST(DryRunTest, TheDiffAppliedToTheOldFileGivesTheSavedFile) {
    const DryRunCase cases[] = {
        {"utf16le.ini", {"enable", "Neu\xC3\xA9"}},
        {"utf16be.ini", {"remove", "multi", "SapGui"}},
        {"bom-utf8.ini", {"generate", "Caf\xC3\xA9", "X"}},
        {"bom-bare-cr.ini", {"add", "recorded", "R"}},
        {"crlf.ini", {"disable", "SAP_Web"}},
        {"duplicate-sections.ini", {"set", "recorded", "P,Q"}},
        {"extra-keys-only.ini", {"enable", "C"}},
    };
    for (const DryRunCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        const std::string file = dir / "settings.ini";
        const std::string old = ReadFile(DataPath(c.fixture));
        WriteFile(file, old);
        std::vector<std::string> args = c.edit;
        args.insert(args.begin() + 1, file);
        args.push_back("--dry-run");
        const ToolResult preview = RunTool(args);
        ASSERT_EQ(preview.status, 0) << preview.err;
        EXPECT_EQ(ReadFile(file), old) << "a dry run wrote";
        EXPECT_FALSE(preview.out.empty()) << "the edit should change the file";
        // The real edit, asked for the diff of what it wrote: the preview's.
        args.back() = "--diff";
        const ToolResult save = RunTool(args);
        ASSERT_EQ(save.status, 0) << save.err;
        EXPECT_EQ(save.rawOut, preview.rawOut);

        const DecodedProfile decoded = DecodeProfile(old);
        const std::optional<std::string> patched =
            ApplyDiff(std::string(decoded.Text(old)), preview.rawOut);
        ASSERT_TRUE(patched.has_value()) << "the diff does not fit the old file:\n" << preview.out;
        EXPECT_EQ(EncodeProfile(decoded.encoding, *patched, decoded.oddByte), ReadFile(file))
            << preview.out;
    }
}

// Where the edit cannot save, the dry run says so first, in the same words
// and with the same status; where the edit can, the dry run succeeds and
// writes nothing, not even a file that --create would create.
TEST(DryRunTest, ADryRunFailsWhereAndAsTheEditWould) {
    struct Case {
        const char* name;
        bool unprivileged;  // as a user whom the file's permissions bind
        std::vector<std::string> flags;
        // Sets up `dir` and gives the path to edit.
        std::string (*setUp)(const TempDir& dir);
    };
    const Case cases[] = {
        {"missing, no --create", false, {}, [](const TempDir& dir) { return dir / "none.ini"; }},
        {"missing with --create",
         false,
         {"--create"},
         [](const TempDir& dir) { return dir / "new.ini"; }},
        {"no directory for --create",
         false,
         {"--create"},
         [](const TempDir& dir) {
             return (std::filesystem::path(dir / "no-dir") / "new.ini").string();
         }},
        {"a directory",
         false,
         {"--create"},
         [](const TempDir& dir) {
             std::filesystem::create_directory(dir / "sub.ini");
             return dir / "sub.ini";
         }},
        {"writable",
         false,
         {},
         [](const TempDir& dir) {
             WriteFile(dir / "s.ini", kSettings);
             return dir / "s.ini";
         }},
#if !defined(_WIN32)
        {"read-only file",
         true,
         {},
         [](const TempDir& dir) {
             WriteFile(dir / "s.ini", kSettings);
             std::filesystem::permissions(dir / "s.ini", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::group_read |
                                                             std::filesystem::perms::others_read);
             return dir / "s.ini";
         }},
        {"--create in a read-only directory",
         true,
         {"--create"},
         [](const TempDir& dir) {
             const std::string sealed = dir / "sealed";
             std::filesystem::create_directory(sealed);
             std::filesystem::permissions(sealed, std::filesystem::perms::owner_all |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::group_exec |
                                                      std::filesystem::perms::others_read |
                                                      std::filesystem::perms::others_exec);
             return sealed + "/new.ini";
         }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = c.setUp(dir);
        const std::vector<std::string> before = ListDirectory(dir.path());
        std::vector<std::string> args = {"enable", file, "X"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.push_back("--dry-run");
        const ToolResult preview = RunTool(args, c.unprivileged);
        EXPECT_EQ(ListDirectory(dir.path()), before) << "a dry run wrote";
        if (Exists(file) && !std::filesystem::is_directory(file)) {
            EXPECT_EQ(ReadFile(file), kSettings) << "a dry run wrote";
        }
        args.pop_back();
        const ToolResult edit = RunTool(args, c.unprivileged);
        EXPECT_EQ(preview.status, edit.status) << preview.err << edit.err;
        EXPECT_EQ(preview.err, edit.err);
        if (edit.status == 0) {
            EXPECT_FALSE(preview.out.empty()) << "the dry run showed no change";
        } else {
            EXPECT_FALSE(preview.err.empty());
        }
    }
}

}  // namespace
