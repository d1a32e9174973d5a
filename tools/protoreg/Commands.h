// The tool's options and commands: one table each, with their help, from
// which the parsing of the command line, the help texts, the steps of
// `edit`, the bash completion (made from them at build time) and the checks
// of the man page all come.
#ifndef PROTOREG_TOOLS_PROTOREG_COMMANDS_H
#define PROTOREG_TOOLS_PROTOREG_COMMANDS_H

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Messages.h"

namespace protoreg::tool {

enum Option : unsigned {
    kHelp = 1u << 0,
    kVersion = 1u << 1,
    kJson = 1u << 2,
    kQuiet = 1u << 3,
    kNull = 1u << 4,  // -z: output names end with NUL
    kCreate = 1u << 5,
    kDryRun = 1u << 6,
    kWait = 1u << 7,
    kFilesFrom = 1u << 8,
    kNullNames = 1u << 9,  // -0: the names of --files-from end with NUL
    kJobs = 1u << 10,
    kSteps = 1u << 11,
    kDiff = 1u << 12,
    kListFiles = 1u << 13,  // -l: only the names of the files that changed (check: said yes)
    kActive = 1u << 14,     // check --active: is TYPE active
    kGenerate = 1u << 15,   // check --generate: is TYPE marked for generation
    kJournal = 1u << 16,    // --journal FILE: a line for each file changed, for undo
};

// The options whose value names a file to read, "-" for standard input.
constexpr unsigned kFileValues = kFilesFrom | kSteps;

struct OptionSpec {
    const char* shortName;  // "-q", or null
    const char* longName;   // "--quiet", or null
    Option option;
    const char* value;  // what it takes ("SECONDS"), or null for a flag
    const char* help;
};

// How long an edit waits for another edit of the same file, by default.
constexpr long kDefaultWaitSeconds = 30;

// What a command does to a file, for the summary of a run over many.
enum class CommandKind {
    Read,   // show, get
    Check,  // status 1 for a file where the type is not known
    Edit,   // a file changed or not
    Lint,   // status 1 for a file with findings
    Undo,   // a file changed back or not
};

// The change an edit command makes to the lists, as one step (Steps.h).
enum class Verb { Enable, Disable, Generate, NoGenerate, Add, Remove, Set };

struct Invocation;
class JournalWriter;

// The outcome of a command's work on one file: its exit status, whether it
// changed the file, what it has for standard output and standard error, and
// the notices about the file that a run over many files tells at its end.
struct FileReport {
    int status = 0;
    bool changed = false;
    std::string out;
    std::string err;
    std::vector<Notice> notices;
    // The journal line of a change that took (--journal), appended by the
    // run once the work on the file is done.
    std::string journal;
};

// The work of a command on one file (its path as given), run once per file,
// from several threads at once. It reports into its FileReport, and ends a
// failed work by Fail (Messages.h).
using FileTask = std::function<void(const std::string& path, FileReport& report)>;
// Checks what the command line asks of a command (a usage error fails the
// run before any file is touched) and gives the work for each file. It may
// set the files to work on (undo: those its journal names).
using Prepare = FileTask (*)(Invocation& call);

struct Command {
    const char* name;
    // For an edit command that `edit` also takes as a step: the step it
    // makes, which its name stands for there.
    std::optional<Verb> verb;
    const char* operands;     // as the usage line shows them, after the options
    bool takesList;           // its first operand after FILE is a LIST
    std::size_t minOperands;  // after FILE, which --files-from stands in for
    std::size_t maxOperands;  // kMany: no limit
    unsigned options;         // beyond --help
    CommandKind kind;
    const char* help;  // its first line is the summary
    Prepare prepare;
    bool manyFiles = false;  // its operands are all FILEs

    // `edit`: its operands are steps, each an edit command's name and that
    // command's operands.
    bool TakesSteps() const { return kind == CommandKind::Edit && !verb; }
};

constexpr std::size_t kMany = ~std::size_t{0};

// One run of the tool, as the command line asked for it.
struct Invocation {
    const Command* command = nullptr;
    unsigned options = 0;
    long waitSeconds = kDefaultWaitSeconds;
    unsigned jobs = 0;        // files worked on at once; 0: one per processor
    bool jobsGiven = false;   // --jobs was given
    std::string filesFrom;    // --files-from
    std::string stepsFrom;    // --steps
    std::string journalPath;  // --journal
    // The journal that the run appends to, open for the run; null without
    // --journal.
    JournalWriter* journal = nullptr;
    // The operands after the command's name and its FILE operand(s).
    std::vector<std::string> operands;
    // The files to work on, in order: FILE, or those --files-from lists.
    std::vector<std::string> files;
    // Several files (--files-from, or more than one FILE): each output line
    // names its file, and a summary ends the run.
    bool many = false;

    bool Has(Option option) const { return (options & option) != 0; }
    // Whether "-" and pipes are read, as given on the command line; names
    // that --files-from lists are files.
    bool ReadsStreams() const { return filesFrom.empty(); }
};

// The option spelt `spelling` ("-q", "--wait"), or null.
const OptionSpec* FindOption(std::string_view spelling);
// The command named `name`, or null.
const Command* FindCommand(std::string_view name);
// Every option, in the order of the help.
const std::vector<OptionSpec>& AllOptions();
// Every command, in the order of the help.
const std::vector<Command>& AllCommands();

void PrintToolHelp();
void PrintCommandHelp(const Command& command);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_COMMANDS_H
