// Edits that name the same types many times: within a step, across the
// steps of `edit`, and in steps files of many one-name lines. What each step
// finds decides its note, so the order of the names and steps shows in the
// lists and in what the edit says. And the work of an edit of M names on a
// list of N grows as N + M, never as N times M.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "RunTool.h"
#include "support/TestFiles.h"

namespace {

using protoreg::testing::ReadFile;
using protoreg::testing::RunTool;
using protoreg::testing::RunToolWithInput;
using protoreg::testing::ToolResult;
using protoreg::testing::WriteFile;

// Runs the tool on edits that repeat names, and checks the file they leave, the notes they print
// and the work they cost. In the table test, expected files come from one builder of the four
// lists and expected notes from small message builders, whose "@" is replaced by the real path
// just before the comparison. A case runs either from its arguments or from a steps file on
// standard input. The growth test, left out on Windows, runs the tool under callgrind at two sizes
// and compares the instruction counts; it is skipped where valgrind cannot be used.
class ToolListEditTest : public protoreg::testing::ToolTestBase {};

// Builds a whole settings file, used both as the input and as the expected result. Since results
// are compared byte for byte, the order of the keys and the commas without blanks are part of what
// is tested. An empty argument still gives its key, as in "RecordedProtocols=" once the last
// recorded name is gone.
std::string Lists(const std::string& multi, const std::string& active, const std::string& generate,
                  const std::string& recorded) {
    return "[General]\nAdditionalTypes=" + multi + "\nActiveTypes=" + active +
           "\nGenerateTypes=" + generate + "\nRecordedProtocols=" + recorded + "\n";
}

// The types differ in state: A is known, active and marked for generation, B is known and active,
// D is only known. R is recorded without being in the multi list.
const std::string kBefore = Lists("A,B,D", "A,B", "A", "R");

// The messages, "@" standing for FILE.
std::string Said(const std::string& name, const char* what) {
    return "protoreg: @: '" + name + "' " + what + "\n";
}
std::string New(const std::string& name) {
    return Said(name, "is a new type: added to the multi list");
}
std::string NotToSwitchOff(const std::string& name) {
    return Said(name, "is not a known type: nothing to switch off");
}
std::string MarkedUnknown(const std::string& name) {
    return Said(name, "is not a known type: marked for generation, not added to the multi list");
}
std::string NotToUnmark(const std::string& name) {
    return Said(name, "is not a known type: nothing to unmark");
}
std::string NotToRemove(const std::string& name) {
    return Said(name, "is not a known type: nothing to remove");
}
std::string NotRecorded(const std::string& name) {
    return Said(name, "is not in the recorded list: nothing to remove");
}
// Unlike the notes above, which tell what one step found, this warns of the state the whole edit
// leaves, so cases expect it after the notes. The list is "active" or "generate".
std::string LeftUnknown(const std::string& name, const char* list) {
    return "protoreg: warning: @: '" + name + "' is in the " + list +
           " list but not in the multi list (see 'protoreg lint')\n";
}

// `text` with each "@" replaced by `file`.
std::string Placed(const std::string& text, const std::string& file) {
    std::string placed;
    for (const char c : text) {
        // Working from character to character means that an "@" inside the path is not replaced
        // again. A type name in a case must not hold one, as it would be replaced too.
        placed += c == '@' ? file : std::string(1, c);
    }
    return placed;
}

// One case of the table. The args and the steps file exclude each other: empty args select the
// steps file. The texts before, after and err are complete, so nothing the tool adds goes
// unnoticed.
struct ListEditCase {
    const char* name;
    std::string before;
    std::vector<std::string> args;  // FILE is inserted after the command
    std::string stepsFile;          // for edit --steps -, when args are empty
    std::string after;
    std::string err;
};

// A steps file of a thousand new names enabled one a line, then every other
// one switched off, every third one removed, and every fifth one enabled
// again: each line a step of its own, each seeing what the lines above did.
ListEditCase ManyOneNameSteps() {
    constexpr int kNames = 1000;
    const auto type = [](int i) { return "T" + std::to_string(i); };
    // The lists start from those of kBefore, and the names T0 to T999 are worked out on top of
    // them.
    ListEditCase c{"a steps file of many one-name steps", kBefore, {}, "", "", ""};
    std::string multi = "A,B,D";
    std::string active = "A,B";
    // Names that left a list and came back are gathered apart, because they end up behind the
    // names that never left it.
    std::string again;
    std::string activeAgain;
    for (int i = 0; i < kNames; ++i) {
        c.stepsFile += "enable " + type(i) + "\n";
        c.err += New(type(i));
    }
    for (int i = 0; i < kNames; i += 2) {
        // No note is expected here or from the removals below: a name switched off is still in the
        // multi list, so T6, both switched off and removed, is known to both steps.
        c.stepsFile += "disable " + type(i) + "\n";
    }
    for (int i = 0; i < kNames; i += 3) {
        c.stepsFile += "remove multi " + type(i) + "\n";
    }
    for (int i = 0; i < kNames; i += 5) {
        c.stepsFile += "enable " + type(i) + "\n";
    }
    // Works out the end state of each name from its index. T1 stays in both lists, T2 stays in the
    // multi list only, and T3 is gone. T10 keeps its place in the multi list but moves to the end
    // of the active one. T15 was removed and enabled again, so it stands at the end of both.
    for (int i = 0; i < kNames; ++i) {
        const bool removed = i % 3 == 0;
        const bool enabledAgain = i % 5 == 0;
        if (!removed) {
            multi += "," + type(i);
        } else if (enabledAgain) {
            again += "," + type(i);
            // Only a removed name is new a second time, so this holds for multiples of 15. These
            // notes follow the thousand from the first loop, in the same rising order as the steps
            // that cause them.
            c.err += New(type(i));
        }
        // An odd name that was not removed never left the active list, so enabling it again, as
        // with T5, does not move it.
        if (!removed && i % 2 == 1) {
            active += "," + type(i);
        } else if (enabledAgain) {
            activeAgain += "," + type(i);
        }
    }
    // A name enabled again goes to the end of a list it had left.
    c.after = Lists(multi + again, active + activeAgain, "A", "R");
    return c;
}

TEST_F(ToolListEditTest, RepeatedNamesAndStepsSayAndDoWhatEachStepFinds) {
    // Odd stands before S in the active list, so a tool that took it out and appended it again
    // would show in the order.
    const std::string onlyActive = Lists("S", "Odd,S", "S", "R");
    const std::string onlyGenerate = Lists("S", "S", "S,Odd", "R");
    // Repeats names in all four lists. Switching A off must leave "B" of "A,B,A", unmarking B must
    // leave "A" of "B,A,B", and removing R must leave the recorded list empty. Enabling B and
    // adding A and C to the multi list then change nothing, as they are there already.
    const std::string copies = Lists("A,B,A,C", "A,B,A", "B,A,B", "R,R");
    // The expected lists follow from walking the steps in order. Where B is removed and enabled
    // twice, the multi list goes from "A,B,D" to "A,D" and then "A,D,B", and again the same way,
    // which gives two notes. Names that a step finds already in the wanted state give none.
    const ListEditCase cases[] = {
        {"a known type switched off twice: the second time it is off already",
         kBefore,
         {"disable", "A", "A"},
         "",
         Lists("A,B,D", "B", "A", "R"),
         ""},
        {"an unknown type switched off twice: a note each time",
         kBefore,
         {"disable", "Z", "Z"},
         "",
         kBefore,
         NotToSwitchOff("Z") + NotToSwitchOff("Z")},
        {"a type removed twice: the second time it is known nowhere",
         kBefore,
         {"remove", "multi", "B", "B"},
         "",
         Lists("A,D", "A", "A", "R"),
         NotToRemove("B")},
        {"a new type named three times in one step: added once, one note",
         kBefore,
         {"enable", "C", "C", "E", "C"},
         "",
         Lists("A,B,D,C,E", "A,B,C,E", "A", "R"),
         New("C") + New("E")},
        {"switched off and on again: to the end of the active list",
         kBefore,
         {"edit", "disable", "A", "enable", "A"},
         "",
         Lists("A,B,D", "B,A", "A", "R"),
         ""},
        {"removed and enabled again, twice: new each time, and last in the lists",
         kBefore,
         {"edit", "remove", "multi", "B", "enable", "B", "remove", "multi", "B", "enable", "B",
          "generate", "B"},
         "",
         Lists("A,D,B", "A,B", "A,B", "R"),
         New("B") + New("B")},
        {"a type only in the active list is new to enable, and keeps its place there",
         onlyActive,
         {"enable", "Odd"},
         "",
         Lists("S,Odd", "Odd,S", "S", "R"),
         New("Odd")},
        {"a type only in the active list is switched off, then unknown",
         onlyActive,
         {"disable", "Odd", "Odd"},
         "",
         Lists("S", "S", "S", "R"),
         NotToSwitchOff("Odd")},
        {"a type only in the active list is removed from it without a note",
         onlyActive,
         {"remove", "multi", "Odd"},
         "",
         Lists("S", "S", "S", "R"),
         ""},
        {"a type only in the generate list is unknown to disable",
         onlyGenerate,
         {"disable", "Odd"},
         "",
         onlyGenerate,
         NotToSwitchOff("Odd")},
        {"a type only in the generate list is unmarked, then unknown",
         onlyGenerate,
         {"no-generate", "Odd", "Odd"},
         "",
         Lists("S", "S", "S", "R"),
         NotToUnmark("Odd")},
        {"every copy in the file is switched off, unmarked or unrecorded; none is added again",
         copies,
         {"edit", "disable", "A", "no-generate", "B", "remove", "recorded", "R", "enable", "B",
          "add", "multi", "A", "C"},
         "",
         Lists("A,B,A,C", "B", "A", ""),
         ""},
        {"every copy in the file is removed from every list",
         copies,
         {"remove", "multi", "A"},
         "",
         Lists("B,C", "B", "B,B", "R,R"),
         ""},
        {"an unknown type marked twice: one note, and no warning at the end",
         kBefore,
         {"generate", "Z", "Z"},
         "",
         Lists("A,B,D", "A,B", "A,Z", "R"),
         MarkedUnknown("Z")},
        {"an unknown type marked, unmarked, unmarked again",
         kBefore,
         {"edit", "add", "generate", "Z", "add", "generate", "Z", "remove", "generate", "Z",
          "remove", "generate", "Z"},
         "",
         kBefore,
         MarkedUnknown("Z") + NotToUnmark("Z")},
        {"a type a note named is not warned of, though it ends in the active list too",
         Lists("A", "A", "A", "R"),
         {"edit", "generate", "Z", "set", "active", "A,Z"},
         "",
         Lists("A", "A,Z", "A,Z", "R"),
         MarkedUnknown("Z")},
        {"after set multi, later steps see the new list; the warnings come last",
         kBefore,
         {"edit", "set", "multi", "X,Y", "enable", "X", "A"},
         "",
         Lists("X,Y,A", "A,B,X", "A", "R"),
         New("A") + LeftUnknown("B", "active")},
        {"a type left unknown in both lists: one warning, for the active list",
         Lists("A,B,D", "A,B", "B,A", "R"),
         {"edit", "set", "multi", "A,D", "set", "generate", "B,Q,Q"},
         "",
         Lists("A,D", "A,B", "B,Q,Q", "R"),
         LeftUnknown("B", "active") + LeftUnknown("Q", "generate")},
        {"a type unknown before the edit is not warned of",
         Lists("S", "S,Odd", "S", "R"),
         {"edit", "enable", "C", "disable", "Odd", "set", "active", "Odd,S"},
         "",
         Lists("S,C", "Odd,S", "S", "R"),
         New("C")},
        {"a recorded name removed twice, added twice",
         kBefore,
         {"edit", "remove", "recorded", "R", "R", "add", "recorded", "S", "S", "R", "remove",
          "recorded", "S", "add", "recorded", "S"},
         "",
         Lists("A,B,D", "A,B", "A", "R,S"),
         NotRecorded("R")},
        {"set recorded, then steps on the list it gave",
         kBefore,
         {"edit", "set", "recorded", "P,Q,P", "remove", "recorded", "P", "R", "add", "recorded",
          "P", "S"},
         "",
         Lists("A,B,D", "A,B", "A", "Q,P,S"),
         NotRecorded("R")},
        {"set active, then steps on the list it gave",
         kBefore,
         {"edit", "enable", "C", "set", "active", "D,B,D", "disable", "D", "enable", "A", "C"},
         "",
         Lists("A,B,D,C", "B,A,C", "A", "R"),
         New("C")},
        {"a steps file: the same names on line after line",
         kBefore,
         {},
         "enable C\nenable C\ndisable C\ndisable C\nenable C,E,C\nremove multi C\n"
         "remove multi C\nremove multi Z,Z\n",
         Lists("A,B,D,E", "A,B,E", "A", "R"),
         New("C") + New("E") + NotToRemove("C") + NotToRemove("Z") + NotToRemove("Z")},
        {"a steps file: set a list, then grow it past the names set gave",
         kBefore,
         {},
         "set recorded P\nadd recorded S1,S2,S3,S4,S5,S6,S7,S8,S9,S10,S11,S12,S13,S14,S15,S16,"
         "S17,S18,S19,S20,S21,S22,S23,S24,S25,S26,S27,S28,S29,S30,S31,S32,S33\n"
         "remove recorded P\nadd recorded P\n",
         Lists("A,B,D", "A,B", "A",
               "S1,S2,S3,S4,S5,S6,S7,S8,S9,S10,S11,S12,S13,S14,S15,S16,S17,S18,S19,S20,S21,S22,"
               "S23,S24,S25,S26,S27,S28,S29,S30,S31,S32,S33,P"),
         ""},
        ManyOneNameSteps(),
    };
    for (const ListEditCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases share the fixture's one file, so it is written anew before each run.
        WriteFile(file, c.before);
        ToolResult r;
        if (c.args.empty()) {
            r = RunToolWithInput({"edit", "--steps", "-", file}, c.stepsFile);
        } else {
            std::vector<std::string> args = c.args;
            // Turns "disable A A" into "disable FILE A A", and puts FILE before the first step of
            // an edit.
            args.insert(args.begin() + 1, file);
            r = RunTool(args);
        }
        // Finding nothing to do is a note, not a failure, so every case expects status 0.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        // The whole error text is compared, so a missing, extra or misplaced note fails the case.
        EXPECT_EQ(r.err, Placed(c.err, file));
        EXPECT_EQ(ReadFile(file), c.after);
    }
}

#if !defined(_WIN32)

// AddressSanitizer's runtime and valgrind cannot share a process; the tool
// is built as this program is.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells of the sanitizer through __has_feature, GCC by defining __SANITIZE_ADDRESS__. The
// call stands in an #if of its own, because a preprocessor that lacks __has_feature could not
// parse it, even behind a defined() test.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The path of `program` on the PATH; empty when it is not there.
std::string OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path == nullptr ? "" : path;
    // The "<=" lets an empty last entry count. For "/usr/bin:", of 9 characters, the second round
    // starts at 9 and tries the current directory. Without the trailing colon, start is 9 against
    // a size of 8 and the loop ends. An empty PATH gives one round.
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        end = end == std::string::npos ? dirs.size() : end;
        // An empty entry in PATH stands for the current directory, hence the ".".
        const std::string candidate =
            (end == start ? std::string(".") : dirs.substr(start, end - start)) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

// The count is only meaningful when ok is set, which needs a run that exited with 0 and a total
// other than zero. Otherwise err holds what there is to explain it; it stays empty when the
// process could not be started or waited for.
struct Counted {
    bool ok = false;
    unsigned long long instructions = 0;
    std::string err;  // the tool's and valgrind's
};

// Runs the tool with `args` under callgrind, which counts the instructions
// the whole process runs: a count that, unlike a time, is the same from run
// to run and from one machine's load to another's.
Counted CountInstructions(const std::string& valgrind, const std::vector<std::string>& args,
                          const std::string& dir) {
    const std::string countsPath = dir + "/callgrind.out";
    const std::string errPath = dir + "/callgrind.err";
    // What stands before the tool's path is for valgrind, what follows it is for the tool.
    std::vector<std::string> words = {valgrind, "--tool=callgrind",
                                      "--callgrind-out-file=" + countsPath, PROTOREG_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        // The pointers lead into the strings of words, so words must not change between here and
        // the execv.
        argv.push_back(word.data());
    }
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    // The arguments are built before the fork, so the child makes only system calls. It leaves
    // through execv or _exit, and so neither returns into the test program nor flushes output
    // buffers copied from it.
    if (child == 0) {
        // The null device serves as standard input and output: the tool cannot wait for input, and
        // what it prints is dropped. Steps therefore have to come from a file here.
        const int null = ::open("/dev/null", O_RDWR);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        // Status 126 means that the redirection failed, 127 below that valgrind could not be
        // started. Either one leaves ok unset.
        if (null < 0 || err < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 ||
            ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    Counted counted;
    // Waiting for the child's end also makes sure that the files it writes are finished before
    // they are read.
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return counted;
    }
    // The end of it, where valgrind and the tool say why they stopped.
    counted.err = ReadFile(errPath);
    // Of 5000 bytes the first 3000 go and the last 2000 stay.
    if (counted.err.size() > 2000) {
        counted.err.erase(0, counted.err.size() - 2000);
    }
    // Valgrind passes on the exit status of the program it runs, so an edit that the tool refused
    // is not counted as a cheap one.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return counted;
    }
    const std::string counts = ReadFile(countsPath);
    // The leading newline ties the match to the start of a line.
    const std::string summary = "\nsummary: ";
    const std::size_t at = counts.find(summary);
    if (at != std::string::npos) {
        counted.instructions = std::strtoull(counts.c_str() + at + summary.size(), nullptr, 10);
        // strtoull gives 0 when no number follows. Treating that as a failure also keeps the
        // growth below from dividing by zero.
        counted.ok = counted.instructions != 0;
    }
    return counted;
}

// An edit of about `n` names on a file whose lists hold `n` names each.
struct SizedEdit {
    std::vector<std::string> args;  // FILE is inserted after the command
    std::string stepsFile;          // for edit --steps, when args are empty
};

// Names the types the file holds before the edit. The prefix differs from that of Unknown, so the
// two sets never meet.
std::string Known(int i) {
    return "Type" + std::to_string(i);
}
std::string Unknown(int i) {
    return "New" + std::to_string(i);
}

// The edit is a plain function pointer, so the lambdas in the table must not capture anything.
struct GrowthCase {
    const char* name;
    SizedEdit (*edit)(int n);
};

// The work of an edit of M names on lists of N grows as N + M: with both
// four times as large, a product would cost sixteen times as much, a sum at
// most four (less, as starting the tool costs the same at every size).
TEST_F(ToolListEditTest, AnEditsWorkGrowsWithItsNamesNotWithTheirProduct) {
    if (kAddressSanitizer) {
        GTEST_SKIP() << "built with AddressSanitizer, which valgrind cannot run";
    }
    const std::string valgrind = OnPath("valgrind");
    if (valgrind.empty()) {
        GTEST_SKIP() << "valgrind is not on the PATH: nothing here counts instructions";
    }
    const GrowthCase cases[] = {
        {"enable of new names",
         [](int n) {
             SizedEdit edit{{"enable"}, ""};
             for (int i = 0; i < n; ++i) {
                 edit.args.push_back(Unknown(i));
             }
             return edit;
         }},
        {"disable of known names",
         [](int n) {
             SizedEdit edit{{"disable"}, ""};
             for (int i = 0; i < n; ++i) {
                 edit.args.push_back(Known(i));
             }
             return edit;
         }},
        // All but one: the generate list may not be emptied.
        {"remove multi of known names",
         [](int n) {
             SizedEdit edit{{"remove", "multi"}, ""};
             // For n of 500 this names Type0 to Type498 and leaves Type499 in the lists.
             for (int i = 0; i + 1 < n; ++i) {
                 edit.args.push_back(Known(i));
             }
             return edit;
         }},
        {"a steps file of one-name steps",
         [](int n) {
             SizedEdit edit;
             for (int i = 0; i + 1 < n; ++i) {
                 // Three steps for each index, 1497 of them for n of 500. The unmarking comes
                 // before the removal: once removed from the multi list the type is known nowhere,
                 // and unmarking it would find nothing to do.
                 edit.stepsFile += "enable " + Unknown(i) + "\nno-generate " + Known(i) +
                                   "\nremove multi " + Known(i) + "\n";
             }
             return edit;
         }},
    };
    constexpr int kSmall = 500;
    constexpr int kLarge = 4 * kSmall;
    const std::string stepsPath = dir / "steps";
    for (const GrowthCase& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned long long instructions[2] = {};
        for (const int n : {kSmall, kLarge}) {
            std::string names;
            for (int i = 0; i < n; ++i) {
                names += (i == 0 ? "" : ",") + Known(i);
            }
            // The run before has edited the file, so it is written anew for each size. The three
            // lists all hold the n names, so that whichever list a command works on is long.
            WriteFile(file, Lists(names, names, names, "R"));
            const SizedEdit edit = c.edit(n);
            std::vector<std::string> args = edit.args;
            if (args.empty()) {
                WriteFile(stepsPath, edit.stepsFile);
                args = {"edit", "--steps", stepsPath};
            }
            // Gives "edit FILE --steps PATH" for the steps case and "enable FILE New0 ..." for the
            // first one.
            args.insert(args.begin() + 1, file);
            const Counted counted = CountInstructions(valgrind, args, dir.path());
            // Ends the whole test when a run fails, because a ratio needs both counts.
            ASSERT_TRUE(counted.ok) << counted.err;
            instructions[n == kSmall ? 0 : 1] = counted.instructions;
        }
        // Divided as doubles, since whole-number division would drop the fraction.
        const double growth =
            static_cast<double>(instructions[1]) / static_cast<double>(instructions[0]);
        // The limit of 6 lies above the 4 of a sum, with some room for costs that grow a little
        // faster, and well below the 16 of a product. From 40 to 150 million instructions is 3.75
        // and passes; from 40 to 480 million is 12 and fails.
        EXPECT_LT(growth, 6.0) << instructions[0] << " instructions for " << kSmall << " names, "
                               << instructions[1] << " for " << kLarge;
    }
}

#endif

}  // namespace
