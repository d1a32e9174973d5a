// Several changes in one edit: the steps of `edit`, from the command line or
// a steps file, applied in order and saved once; a refused step or result
// writes nothing. And what every edit reports: changed or not.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "RunTool.h"
#include "support/TestFiles.h"

namespace {

using protoreg::testing::BackdateFile;
using protoreg::testing::Contains;
using protoreg::testing::FileIdentity;
using protoreg::testing::InJson;
using protoreg::testing::ModificationTime;
using protoreg::testing::ReadFile;
using protoreg::testing::RunTool;
using protoreg::testing::RunToolWithInput;
using protoreg::testing::ToolResult;
using protoreg::testing::WriteFile;

// Edits one settings file and checks what an edit may leave behind: exactly the expected text, or
// the very same file untouched. Each test is a table of cases over one path, `file` from the
// fixture, so a case first puts the file into its starting state and then runs the tool. The step
// and refusal tests go through RunEdit, which passes steps as arguments or on standard input; the
// report test builds its own command line to add --json.
class ToolTransactionTest : public protoreg::testing::ToolTestBase {};

// The lists differ so that a step on one of them shows: D is known but not active, B is active but
// not in the generate list, and A is alone in that list, so taking it out empties the list. The
// comment line on top must survive each successful edit.
const std::string kBefore =
    "; users\n[General]\nAdditionalTypes=A,B,D\nActiveTypes=A,B\nGenerateTypes=A\n"
    "RecordedProtocols=R\n";

// Builds a whole settings file, so a comparison also covers the comment line and the order of the
// keys. Lists("A,B,D", "A,B", "A", "R") gives kBefore byte for byte.
std::string Lists(const char* multi, const char* active, const char* generate,
                  const char* recorded) {
    return std::string("; users\n[General]\nAdditionalTypes=") + multi + "\nActiveTypes=" + active +
           "\nGenerateTypes=" + generate + "\nRecordedProtocols=" + recorded + "\n";
}

// Runs `edit` on `file` with `steps` as operands, or with `stepsFile` on
// standard input (--steps -) when that is not empty.
ToolResult RunEdit(const std::string& file, const std::vector<std::string>& steps,
                   const std::string& stepsFile) {
    std::vector<std::string> args = {"edit", file};
    if (!stepsFile.empty()) {
        // Options go between the command and FILE, giving edit --steps - FILE. Inserting at
        // begin() would put them before the command.
        args.insert(args.begin() + 1, {"--steps", "-"});
    }
    args.insert(args.end(), steps.begin(), steps.end());
    return RunToolWithInput(args, stepsFile);
}

struct StepsCase {
    const char* name;
    std::vector<std::string> steps;  // after FILE
    std::string stepsFile;           // for --steps -, when not empty
    std::string after;
};

TEST_F(ToolTransactionTest, StepsApplyInOrderInOneSave) {
    // In the first case enable C makes the multi list A,B,D,C and the active list A,B,C; disable B
    // leaves A,C active; the last step takes D out of multi, which leaves A,B,C. In the steps
    // file, commas separate types, so "Two words" is one name and the \r before the line end is
    // dropped. Only one space after "recorded" is a separator: the second belongs to the name,
    // hence "R, S".
    const StepsCase cases[] = {
        {"one of each",
         {"enable", "C", "disable", "B", "add", "recorded", "S", "remove", "multi", "D"},
         "",
         Lists("A,B,C", "A,C", "A", "R,S")},
        {"a step's types run up to the next command",
         {"enable", "C", "E", "generate", "C", "E", "set", "recorded", "P,Q"},
         "",
         Lists("A,B,D,C,E", "A,B,C,E", "A,C,E", "P,Q")},
        {"later steps see what earlier ones did",
         {"enable", "C", "remove", "multi", "C", "enable", "C"},
         "",
         Lists("A,B,D,C", "A,B,C", "A", "R")},
        {"the result is checked, not each step: the last generate name swapped",
         {"no-generate", "A", "generate", "B"},
         "",
         Lists("A,B,D", "A,B", "B", "R")},
        {"steps from standard input, a type spelt like a command",
         {},
         "# comments and empty lines are skipped\n\nenable set,Two words\r\n"
         "add recorded  S\nset generate B\nremove multi D\n",
         Lists("A,B,set,Two words", "A,B,set,Two words", "B", "R, S")},
        {"set with empty text from a steps file",
         {},
         "set recorded \n",
         Lists("A,B,D", "A,B", "A", "")},
    };
    for (const StepsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts afresh, or it would edit what the previous one left.
        WriteFile(file, kBefore);
        const ToolResult r = RunEdit(file, c.steps, c.stepsFile);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFile(file), c.after);
    }
}

struct RefusedCase {
    const char* name;
    std::string before;
    std::vector<std::string> steps;  // after FILE
    std::string stepsFile;           // for --steps -, when not empty
    int status;
    // Only a part of standard error, looked for with Contains, so the wording around it may
    // change.
    const char* message;
};

// A transaction with a refused step or result writes nothing: the file keeps
// its bytes and its modification time.
TEST_F(ToolTransactionTest, ARefusedChangeLeavesTheFileAsItWas) {
    // Each character is followed by a zero byte, which is UTF-16 with the low byte first. It is an
    // array and not a pointer so that sizeof below can count past the zeros.
    static const char kUtf16Text[] =
        "[\0G\0e\0n\0e\0r\0a\0l\0]\0\n\0A\0d\0d\0i\0t\0i\0o\0n\0a\0l\0T\0y\0p\0e\0s\0=\0A\0\n\0";
    // FF FE is the byte order mark for low byte first. The - 1 drops only the terminator that the
    // compiler adds; the \0 written at the end of the literal stays, as the high byte of the last
    // newline.
    const std::string utf16 =
        std::string("\xFF\xFE", 2) + std::string(kUtf16Text, sizeof kUtf16Text - 1);
    // Nearly every case has a valid "enable C" before the refused part, so a tool that saved step
    // by step would be caught with C in the file. The NUL case needs its length of 20: 9 bytes for
    // the first line, then 8 for "enable A", the NUL, B and the newline. In "A,,B" the commas
    // separate, so the refusal is about the empty name between them.
    const RefusedCase cases[] = {
        {"an unknown list in the last step",
         kBefore,
         {"enable", "C", "add", "hidden", "X"},
         "",
         2,
         "unknown list 'hidden'"},
        {"a step without types", kBefore, {"enable", "C", "disable"}, "", 2, "needs at least one"},
        {"a word that is no command",
         kBefore,
         {"zap", "X", "enable", "C"},
         "",
         2,
         "not an edit command"},
        {"the result empties the generate list",
         kBefore,
         {"enable", "C", "no-generate", "A"},
         "",
         2,
         "would empty the generate list"},
        {"a name with a comma in set's text",
         kBefore,
         {"enable", "C", "set", "multi", "A,,B"},
         "",
         2,
         "cannot be empty"},
        {"a steps file with a bad line",
         kBefore,
         {},
         "enable C\ndisable A,\n",
         2,
         "standard input line 2: an empty type name"},
        {"a NUL byte in a steps file's name",
         kBefore,
         {},
         std::string("enable C\nenable A\0B\n", 20),
         2,
         "a NUL byte"},
        {"a steps file with a command but no types",
         kBefore,
         {},
         "enable C\ngenerate\n",
         2,
         "line 2: generate needs its TYPEs"},
        // In a steps file: a Windows command line, UTF-16, cannot give it.
        {"a name the file's encoding cannot hold",
         utf16,
         {},
         "enable C\nadd recorded Bad\xFF\n",
         2,
         "UTF-16"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, c.before);
        // Must come before the time is read. With a time in the past, even a write right after it
        // shows, however coarse the file system's clock.
        BackdateFile(file);
        const auto modified = ModificationTime(file);
        // Catches a save that replaces the file with a new one of the same bytes, which comparing
        // the text would miss.
        const std::uint64_t identity = FileIdentity(file);
        const ToolResult r = RunEdit(file, c.steps, c.stepsFile);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        EXPECT_EQ(ReadFile(file), c.before);
        EXPECT_EQ(ModificationTime(file), modified);
        EXPECT_EQ(FileIdentity(file), identity);
    }
}

struct OutcomeCase {
    const char* name;
    std::string before;
    std::vector<std::string> args;  // FILE is inserted after the command
    // Each "%" is replaced, so a case cannot expect a literal percent sign.
    std::string json;               // after "changed": ..., "%" standing for FILE
};

// Every edit says whether it changed the file; one that changes nothing
// leaves it untouched (bytes, inode, modification time), also where a save
// would write what the load made of it.
TEST_F(ToolTransactionTest, AnEditReportsWhetherItChangedTheFile) {
    // Without a GenerateTypes line the generate list is taken from the active one, here A.
    // Disabling A must therefore write GenerateTypes=A, or the next load would find that list
    // changed as well.
    const std::string noGenerate = "[General]\nAdditionalTypes=A,B\nActiveTypes=A\n";
    // The diffs start from the three lines of noGenerate: two stay as context, one goes and three
    // come, which makes the header -1,3 +1,5. Emptying the recorded list counts as a change for
    // kBefore, which has R there, but not where RecordedProtocols= is already empty. Disabling and
    // enabling B ends where it began because B returns to the end of the active list, where it
    // was.
    const OutcomeCase cases[] = {
        {"a change",
         kBefore,
         {"enable", "D"},
         "true, \"multi\": [\"A\", \"B\", \"D\"], \"active\": [\"A\", \"B\", \"D\"], \"generate\": "
         "[\"A\"], \"recorded\": [\"R\"]}\n"},
        {"enabling what is active",
         kBefore,
         {"enable", "B"},
         "false, \"multi\": [\"A\", \"B\", \"D\"], \"active\": [\"A\", \"B\"], \"generate\": "
         "[\"A\"], \"recorded\": [\"R\"]}\n"},
        {"disabling an unknown type",
         noGenerate,
         {"disable", "Zeta"},
         "false, \"multi\": [\"A\", \"B\"], \"active\": [\"A\"], \"generate\": [\"A\"], "
         "\"recorded\": [], \"notes\": [{\"level\": \"note\", \"message\": \"'Zeta' is not a "
         "known type: nothing to switch off\"}]}\n"},
        {"a transaction that ends where it began",
         kBefore,
         {"edit", "disable", "B", "enable", "B"},
         "false, \"multi\": [\"A\", \"B\", \"D\"], \"active\": [\"A\", \"B\"], \"generate\": "
         "[\"A\"], \"recorded\": [\"R\"]}\n"},
        {"emptying the recorded list: a load then gives no name",
         kBefore,
         {"set", "recorded", ""},
         "true, \"multi\": [\"A\", \"B\", \"D\"], \"active\": [\"A\", \"B\"], \"generate\": "
         "[\"A\"], \"recorded\": []}\n"},
        {"emptying the recorded list again",
         noGenerate + "GenerateTypes=A\nRecordedProtocols=\n",
         {"set", "recorded", ""},
         "false, \"multi\": [\"A\", \"B\"], \"active\": [\"A\"], \"generate\": [\"A\"], "
         "\"recorded\": []}\n"},
        {"a new file: the lists a load then gives",
         "",
         {"enable", "--create", "A"},
         "true, \"multi\": [\"A\"], \"active\": [\"A\"], \"generate\": [\"A\"], \"recorded\": "
         "[], \"notes\": [{\"level\": \"note\", \"message\": \"'A' is a new type: added to the "
         "multi list\"}]}\n"},
        {"a dry run that would change nothing",
         kBefore,
         {"enable", "--dry-run", "A"},
         "false, \"multi\": [\"A\", \"B\", \"D\"], \"active\": [\"A\", \"B\"], \"generate\": "
         "[\"A\"], \"recorded\": [\"R\"], \"diff\": \"\"}\n"},
        {"a change, with the diff of what it wrote",
         noGenerate,
         {"disable", "--diff", "A"},
         "true, \"multi\": [\"A\", \"B\"], \"active\": [], \"generate\": [\"A\"], \"recorded\": "
         "[], \"diff\": \"--- %\\n+++ %\\n@@ -1,3 +1,5 @@\\n [General]\\n AdditionalTypes=A,B\\n"
         "-ActiveTypes=A\\n+ActiveTypes=\\n+GenerateTypes=A\\n+RecordedProtocols=\\n\"}\n"},
        {"nothing to change, with --diff",
         kBefore,
         {"enable", "--diff", "A"},
         "false, \"multi\": [\"A\", \"B\", \"D\"], \"active\": [\"A\", \"B\"], \"generate\": "
         "[\"A\"], \"recorded\": [\"R\"], \"diff\": \"\"}\n"},
        {"a dry run that would change",
         noGenerate,
         {"disable", "--dry-run", "A"},
         "true, \"multi\": [\"A\", \"B\"], \"active\": [], \"generate\": [\"A\"], \"recorded\": "
         "[], \"diff\": \"--- %\\n+++ %\\n@@ -1,3 +1,5 @@\\n [General]\\n AdditionalTypes=A,B\\n"
         "-ActiveTypes=A\\n+ActiveTypes=\\n+GenerateTypes=A\\n+RecordedProtocols=\\n\"}\n"},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The case with an empty `before` needs the file to be absent, and the case before it has
        // left one. The result is ignored, since there may be nothing to remove.
        std::remove(file.c_str());
        if (!c.before.empty()) {
            WriteFile(file, c.before);
            BackdateFile(file);
        }
        // Without a file there is no time to ask for, so a default value of the same type stands
        // in; decltype names that type without making the call. The checks below skip such a case.
        const auto modified =
            c.before.empty() ? decltype(ModificationTime(file))() : ModificationTime(file);
        const std::uint64_t identity = c.before.empty() ? 0 : FileIdentity(file);
        std::vector<std::string> args = c.args;
        // The command stays first: {"enable", "D"} becomes enable --json FILE D.
        args.insert(args.begin() + 1, {"--json", file});
        const ToolResult r = RunTool(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string json;
        // The path goes in as JSON text, since it stands inside JSON strings, also within the
        // diff; a backslash in it has to be doubled there.
        for (const char ch : c.json) {
            json += ch == '%' ? InJson(file) : std::string(1, ch);
        }
        EXPECT_EQ(r.out,
                  "{\"version\": 1, \"file\": \"" + InJson(file) + "\", \"changed\": " + json);
        // Read from the case's name, so a new dry-run case must have "dry run" in its name for its
        // file to be checked.
        const bool dryRun = Contains(c.name, "dry run");
        // A dry run is checked whatever it reports: the one that would change something says
        // "changed": true and still must leave bytes, time and identity alone.
        if (!c.before.empty() && (dryRun || Contains(r.out, "\"changed\": false"))) {
            EXPECT_EQ(ReadFile(file), c.before);
            EXPECT_EQ(ModificationTime(file), modified);
            EXPECT_EQ(FileIdentity(file), identity);
        }
    }
}

}  // namespace
