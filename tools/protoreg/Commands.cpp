/*
 * Describes the tool's options and commands in two constant tables, and prints the help from them.
 * A command's row joins its name to the option bits it accepts, its help text and the function
 * that prepares it, and the lookups hand out pointers into the tables. The help functions walk the
 * same tables, so a new row shows up in the usage lines and option lists with no further code. The
 * notes and the longer prose are fixed strings, which have to be kept in step with the tables by
 * hand.
 */
#include "Commands.h"

#include <algorithm>
#include <iostream>

#include "EditCommands.h"
#include "Lint.h"
#include "ReadCommands.h"
#include "Undo.h"

namespace protoreg::tool {

namespace {

// The options for a run over many files. Besides giving them to the rows, PrintToolHelp uses this
// mask to leave them out of its one-line usages, so an option added here disappears from those
// lines.
constexpr unsigned kBatchOptions = kFilesFrom | kNullNames | kJobs;
// Shared by the rows of kind Edit, so a bit added here is accepted by each of them. kSteps stays
// outside, because only the `edit` row reads its steps from a file; that row adds the bit itself.
constexpr unsigned kEditOptions = kCreate | kDryRun | kDiff | kWait | kJson | kQuiet | kListFiles |
                                  kNull | kJournal | kBatchOptions;

// What a row says of a command that is no step of `edit`, and of the first
// operand after FILE.
constexpr std::nullopt_t kNoVerb = std::nullopt;
// Names for the bool in a row that says whether a LIST follows FILE; PrintCommandHelp adds the
// note on list names by it.
constexpr bool kList = true;
constexpr bool kNoList = false;

// The order of the rows is the order in which the help and the usage lines show the options. A row
// may lack a short or a long name but not both, since Usage falls back on the long one without a
// test. Spellings must differ between rows, as FindOption stops at the first match. A line break
// in the help text is followed by no blanks here: PrintOptions indents the next line.
const std::vector<OptionSpec> kOptions = {
    {"-h", "--help", kHelp, nullptr, "show this help, or a command's"},
    {nullptr, "--version", kVersion, nullptr, "print the version"},
    {nullptr, "--json", kJson, nullptr, "print one JSON object for each file, one a line"},
    {"-q", "--quiet", kQuiet, nullptr,
     "print nothing but failures: no answer, notice or\n"
     "summary; the exit status answers"},
    {"-l", "--list-files", kListFiles, nullptr,
     "print only the names of the files that the edit\n"
     "changed (check: that answer yes), one a line"},
    {"-z", nullptr, kNull, nullptr,
     "end each name with a NUL byte, not a line break (get,\n"
     "and the names of -l)"},
    {nullptr, "--active", kActive, nullptr, "(check) ask whether TYPE is active"},
    {nullptr, "--generate", kGenerate, nullptr,
     "(check) ask whether TYPE is marked for generation"},
    {nullptr, "--create", kCreate, nullptr,
     "create FILE if it does not exist, or add the section\n"
     "\"General\" to a file that has none"},
    {nullptr, "--dry-run", kDryRun, nullptr,
     "print what the file would become, as a unified diff,\n"
     "and write nothing; it fails where the edit would"},
    {nullptr, "--diff", kDiff, nullptr,
     "print the change the edit made, as the unified diff\n"
     "that --dry-run would have printed"},
    {nullptr, "--journal", kJournal, "FILE",
     "append to FILE a line for each file the edit changed,\n"
     "from which 'protoreg undo FILE' takes the change back"},
    {nullptr, "--wait", kWait, "SECONDS",
     "wait at most SECONDS (default 30) while another\n"
     "process edits FILE, then fail with status 3"},
    {nullptr, "--files-from", kFilesFrom, "NAMES",
     "work on each file that NAMES lists (- for standard\n"
     "input), one name a line, in place of FILE"},
    {"-0", "--null", kNullNames, nullptr,
     "the names in NAMES end with a NUL byte, not a line\n"
     "break (as find -print0 writes them)"},
    {nullptr, "--jobs", kJobs, "N",
     "work on N files at once (default: 4 for each processor\n"
     "the tool may run on, 32 to 256)"},
    {nullptr, "--steps", kSteps, "STEPS",
     "read the steps from STEPS (- for standard input),\n"
     "one a line, in place of STEP..."},
};

// The order of the rows is the order of the commands in the tool's help. The first line of each
// help text must stand alone as a summary, because PrintToolHelp prints that line and nothing
// more, and the text must end with a line break, because the notes follow it directly. The two
// numbers go with the operands after the first: "FILE LIST TYPE..." has 2 and kMany, "FILE TYPE"
// has 1 and 1. `edit` has 0 as its lower number, since --steps can stand in place of the STEP
// operands.
const std::vector<Command> kCommands = {
    {"show", kNoVerb, "FILE", kNoList, 0, 0, kJson | kBatchOptions, CommandKind::Read,
     "Print the four lists of FILE.\n"
     "Each list on a line, with its number of names, as comma-separated text.\n"
     "With --json, one object: {\"version\": 1, \"file\": FILE, \"multi\":\n"
     "[NAME...], \"active\": [...], \"generate\": [...], \"recorded\": [...]}.\n",
     PrepareShow},
    {"check", kNoVerb, "FILE TYPE", kNoList, 1, 1,
     kJson | kQuiet | kListFiles | kNull | kActive | kGenerate | kBatchOptions, CommandKind::Check,
     "Tell whether TYPE is known, active, marked for generation.\n"
     "Known means in the multi list (or hidden). Names compare exactly (case\n"
     "and blanks count); a name of the file that matches only when case is\n"
     "ignored gets a note. Exit status 0 when TYPE is known, 1 when it is not\n"
     "(over many files: in any of them); with --active or --generate, the\n"
     "question is whether TYPE is active, or marked for generation. With -q\n"
     "nothing is printed; with -l only the names of the files that answer\n"
     "yes; with --json one object: {\"version\": 1, \"file\": FILE, \"type\":\n"
     "TYPE, \"known\": BOOL, \"active\": BOOL, \"generate\": BOOL}. -q, -l\n"
     "and --json exclude each other.\n",
     PrepareCheck},
    {"get", kNoVerb, "FILE LIST", kList, 1, 1, kNull | kJson | kBatchOptions, CommandKind::Read,
     "Print the names of one list, one per line.\n"
     "Nothing else goes to standard output. With --json, one object:\n"
     "{\"version\": 1, \"file\": FILE, \"list\": LIST, \"names\": [NAME...]}.\n",
     PrepareGet},
    {"enable", Verb::Enable, "FILE TYPE...", kNoList, 1, kMany, kEditOptions, CommandKind::Edit,
     "Make each TYPE known and active (add active TYPE).\n"
     "A TYPE that is not known yet is added to the multi list, and said so.\n",
     PrepareEdit},
    {"disable", Verb::Disable, "FILE TYPE...", kNoList, 1, kMany, kEditOptions, CommandKind::Edit,
     "Switch each TYPE off (remove active TYPE).\n"
     "Every copy of TYPE leaves the active list. A TYPE that is not known\n"
     "changes nothing, and is said so.\n",
     PrepareEdit},
    {"generate", Verb::Generate, "FILE TYPE...", kNoList, 1, kMany, kEditOptions, CommandKind::Edit,
     "Mark each TYPE for generation (add generate TYPE).\n"
     "A TYPE that is not known is marked all the same, and said so.\n",
     PrepareEdit},
    {"no-generate", Verb::NoGenerate, "FILE TYPE...", kNoList, 1, kMany, kEditOptions,
     CommandKind::Edit,
     "Unmark each TYPE for generation (remove generate TYPE).\n"
     "Every copy of TYPE leaves the generate list. A TYPE that is not known\n"
     "changes nothing, and is said so.\n",
     PrepareEdit},
    {"add", Verb::Add, "FILE LIST TYPE...", kList, 2, kMany, kEditOptions, CommandKind::Edit,
     "Add each TYPE to LIST.\n"
     "add active is enable, add generate is generate; add multi and add\n"
     "recorded append a TYPE that the list does not hold yet.\n",
     PrepareEdit},
    {"remove", Verb::Remove, "FILE LIST TYPE...", kList, 2, kMany, kEditOptions, CommandKind::Edit,
     "Remove every copy of each TYPE from LIST.\n"
     "remove active is disable, remove generate is no-generate. remove multi\n"
     "also takes TYPE off the active and generate lists (not the recorded\n"
     "list, which records what was recorded), so that no active or generate\n"
     "name is unknown. A TYPE that LIST does not hold changes nothing, and is\n"
     "said so.\n",
     PrepareEdit},
    {"set", Verb::Set, "FILE LIST TEXT", kList, 2, 2, kEditOptions, CommandKind::Edit,
     "Replace LIST by the names in comma-separated TEXT.\n"
     "Every name must be a type name (not empty, no line break). The multi,\n"
     "active and generate lists cannot be emptied; TEXT '' empties the\n"
     "recorded list. An active name that the multi list lacks is kept, with a\n"
     "warning.\n",
     PrepareEdit},
    {"edit", kNoVerb, "FILE STEP...", kNoList, 0, kMany, kEditOptions | kSteps, CommandKind::Edit,
     "Make several changes to FILE in one save: all of them or none.\n"
     "A STEP is an edit command and its operands, without FILE:\n"
     "  enable TYPE...  disable TYPE...  generate TYPE...  no-generate TYPE...\n"
     "  add LIST TYPE...  remove LIST TYPE...  set LIST TEXT\n"
     "A step's TYPEs run up to the next word that names an edit command. The\n"
     "steps change the loaded lists in order; then the result is checked and\n"
     "saved once, under one lock. When any step or the result is refused,\n"
     "nothing is written.\n"
     "\n"
     "With --steps STEPS, the steps come from the file STEPS, one a line: the\n"
     "command, then a space and LIST where it takes one, then a space and its\n"
     "TYPEs as comma-separated text (the rest of the line, blanks kept), or\n"
     "set's TEXT. There a TYPE may be spelt like a command. Empty lines and\n"
     "lines that start with # are skipped.\n"
     "\n"
     "  protoreg edit u.ini enable A disable B add recorded C remove multi D\n"
     "  printf 'enable A,B\\nset recorded P,Q\\n' | protoreg edit --steps - u.ini\n",
     PrepareEdit},
    {"lint", kNoVerb, "FILE...", kNoList, 0, kMany, kJson | kBatchOptions, CommandKind::Lint,
     "Report what FILE holds that a load reads otherwise than a person would.\n"
     "Each finding gives its line, a code and what it means:\n"
     "  duplicate-section     a second \"General\" (or \"ExtraKeys\"): only the\n"
     "                        first counts\n"
     "  duplicate-key         a key repeated in the section: only the first counts\n"
     "  duplicate-name        a name twice in one list\n"
     "  active-not-known      an active name that the multi list lacks\n"
     "  generate-from-active  no generate list: a load copies the active list\n"
     "  kxweb-renamed         a KXWeb that a load reads as SAP_Web\n"
     "  blank-ends            a name with blanks at either end\n"
     "  bad-encoding          bytes that are not valid in the file's encoding\n"
     "  no-general            no section \"General\": the lists come from\n"
     "                        \"ExtraKeys\"\n"
     "  no-settings           neither \"General\" nor \"ExtraKeys\" types: a load\n"
     "                        gives empty lists\n"
     "  empty-file            nothing but blank lines\n"
     "  unclosed-header       a '[' line without its ']': no section starts there\n"
     "Text output: FILE:LINE: CODE: MESSAGE. With --json, one object a file:\n"
     "{\"version\": 1, \"file\": FILE, \"findings\": [{\"line\": N, \"code\":\n"
     "CODE, \"message\": TEXT}...]}. Exit status 0 when every file is clean,\n"
     "1 when there are findings, 3 when a file cannot be read.\n",
     PrepareLint, true},
    {"undo", kNoVerb, "JOURNAL", kNoList, 0, 0,
     kDryRun | kWait | kJson | kQuiet | kListFiles | kNull | kJournal | kJobs, CommandKind::Undo,
     "Take back the changes that JOURNAL records (--journal of an edit).\n"
     "Each file named there, newest change first, under its edit lock: a file\n"
     "still as the change left it goes back to its bytes before, exactly (one\n"
     "the change created is removed); one changed since in other places, with\n"
     "its four key lines as the change left them, gets those lines back and\n"
     "keeps the rest; one whose key lines changed since, or that is gone, is\n"
     "left alone and fails (status 3). A file\n"
     "already as before the change is left as it is, so that undoing twice\n"
     "changes nothing the second time; --journal of its own lets an undo be\n"
     "undone. JOURNAL - reads standard input. With --json, one object a file:\n"
     "{\"version\": 1, \"file\": PATH, \"changed\": BOOL, \"undone\": [WAY...]}\n"
     "(and \"diff\": TEXT with --dry-run), WAY as-before, bytes, keys, removed\n"
     "or created for each change of the file, newest first.\n",
     PrepareUndo},
};

// Like the other notes, it starts with an empty line that sets it off from the text before, so the
// caller prints no separator.
const char kListsNote[] =
    "\n"
    "LIST is multi (every type of the configuration), active, generate (the\n"
    "types marked for generation) or recorded (the recorded protocols).\n";

// Printed for commands of kind Edit only. `undo` has a kind of its own and describes its saving in
// its own help text.
const char kEditNote[] =
    "\n"
    "An edit loads FILE, makes its change to the lists and saves them in one\n"
    "save, under a lock that edits of FILE take in turn; an edit that changes\n"
    "nothing writes nothing. A save writes all four keys, so what the load\n"
    "made of the file (a generate list copied from the active list, say) is\n"
    "written too; --dry-run shows it. An edit that would empty a list that a\n"
    "load refills is refused. With --json, one object: {\"version\": 1,\n"
    "\"file\": FILE, \"changed\": BOOL, \"multi\": [...], \"active\": [...],\n"
    "\"generate\": [...], \"recorded\": [...]} with the lists a load then reads\n"
    "(and \"diff\": TEXT with --dry-run or --diff, \"notes\": [...] where the\n"
    "edit told something of the file). With -l, only the name of a file the\n"
    "edit changed. How a save locks, writes and checks FILE:\n"
    "'man protoreg', section SAVING.\n";

const char kManyNote[] =
    "\n"
    "With --files-from NAMES, FILE is left out and the command works on each\n"
    "file that NAMES lists, --jobs at once; see 'protoreg --help'.\n";

// Ends both the tool's help and each command's. The numbers are plain text, so a change to the
// statuses that RunFiles returns has to be repeated here.
const char kExitNote[] =
    "\n"
    "Exit status: 0 success; 1 'no' from check, findings from lint; 2 a usage\n"
    "error; 3 a file that cannot be read or written, a save that did not take,\n"
    "or another process editing the file for longer than --wait.\n";

// "-q, --quiet" or "--wait SECONDS", as the help shows an option.
std::string Spelling(const OptionSpec& spec) {
    std::string text = spec.shortName != nullptr ? spec.shortName : "";
    if (spec.longName != nullptr) {
        // The comma goes in only after a short name, so that "--json" stands without one in front.
        text += text.empty() ? spec.longName : std::string(", ") + spec.longName;
    }
    if (spec.value != nullptr) {
        text += std::string(" ") + spec.value;
    }
    return text;
}

// The help of each option in `options`, one a line, aligned.
void PrintOptions(unsigned options) {
    for (const OptionSpec& spec : kOptions) {
        // A spec is shown when its bit is in the mask; the tool's help passes all bits set and so
        // gets every row.
        if ((options & spec.option) == 0) {
            continue;
        }
        const std::string spelling = Spelling(spec);
        std::string help = spec.help;
        // Indents each continuation line by 22 blanks, the column where the help text starts: 2
        // before the spelling and 20 for the spelling with its padding. The search goes on after
        // the line break just handled, which would otherwise be found again without end.
        for (std::size_t at = help.find('\n'); at != std::string::npos;
             at = help.find('\n', at + 1)) {
            help.insert(at + 1, 22, ' ');
        }
        // "-q, --quiet" has 11 characters and gets 9 blanks; "--files-from NAMES", the longest
        // with 18, gets just 2. A new spelling has to stay within 18 characters to keep the
        // column.
        std::cout << "  " << spelling
                  << std::string(std::max<std::size_t>(2, 20 - spelling.size()), ' ') << help
                  << '\n';
    }
}

// The usage line of a command: its options (those of `shown`), then its
// operands.
std::string Usage(const Command& command, unsigned shown = ~0u) {
    std::string usage = std::string("protoreg ") + command.name;
    for (const OptionSpec& spec : kOptions) {
        // The bit must be in all three: the command's options, this spec and the caller's mask.
        // For `get`, the mask ~kBatchOptions leaves "protoreg get [--json] [-z] FILE LIST". No row
        // holds kHelp, so -h does not appear in a usage line.
        if ((command.options & spec.option & shown) != 0) {
            usage += " [";
            // The short name is preferred to keep the line brief, as in "[-q]"; an option with a
            // value shows its name inside the brackets, as in "[--wait SECONDS]".
            usage += spec.shortName != nullptr ? spec.shortName : spec.longName;
            usage += spec.value != nullptr ? std::string(" ") + spec.value + "]" : "]";
        }
    }
    return usage + " " + command.operands;
}

}  // namespace

// The spelling is compared whole, dashes included, so "--wait=5" and "-ql" find nothing. The
// result points into kOptions and stays valid while the table does; it is null for an unknown
// spelling.
const OptionSpec* FindOption(std::string_view spelling) {
    for (const OptionSpec& spec : kOptions) {
        // Each name is tested for null first, because comparing a string_view with a null pointer
        // is undefined.
        if ((spec.shortName != nullptr && spelling == spec.shortName) ||
            (spec.longName != nullptr && spelling == spec.longName)) {
            return &spec;
        }
    }
    return nullptr;
}

// An exact match, case included and with no abbreviations: "gen" does not find "generate". The
// result points into kCommands, or is null when no row has the name.
const Command* FindCommand(std::string_view name) {
    for (const Command& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

// Gives the table itself, not a copy, in the order of the help. It is filled during static
// initialisation, so the initialiser of a static object in another source file must not count on
// it.
const std::vector<OptionSpec>& AllOptions() {
    return kOptions;
}

// The same holds here as for AllOptions: a reference to the one table, in help order, to be used
// once static initialisation is done.
const std::vector<Command>& AllCommands() {
    return kCommands;
}

// Takes the commands and options from the tables, and the rest from fixed text. That text repeats
// facts decided elsewhere, such as the shape of the JSON error line that FailureJson writes and
// the commands that read standard input, and must change with them.
void PrintToolHelp() {
    std::cout << "Usage: protoreg COMMAND [OPTIONS] FILE [ARGS...]\n"
                 "       protoreg COMMAND [OPTIONS] --files-from NAMES [ARGS...]\n"
                 "       protoreg --help | --version\n"
                 "\n"
                 "Inspect and edit the protocol lists of settings files: the multi list\n"
                 "(every type of the configuration), the active list, the generate list\n"
                 "and the recorded protocols, stored in the section \"General\".\n"
                 "\n"
                 "Commands:\n";
    for (const Command& command : kCommands) {
        // Only the part before the first line break is printed. The substr(9) below cuts off
        // "protoreg " (eight letters and a blank), which Usage puts in front, so that each line
        // starts with the command's name.
        const std::string summary = command.help;
        // The options of many files are told below, once for all.
        std::cout << "  " << Usage(command, ~kBatchOptions).substr(9) << "\n      "
                  << summary.substr(0, summary.find('\n')) << '\n';
    }
    std::cout << "\nOptions:\n";
    // All bits set, so the options for many files, left out of the usage lines above, are
    // explained here.
    PrintOptions(~0u);
    std::cout << "\n"
                 "Options may stand before or after the operands; '--' ends them (a type\n"
                 "named -h is '-- -h'). show, check, get and lint read standard input for\n"
                 "FILE '-', and a pipe as FILE. 'protoreg COMMAND --help' tells more.\n"
                 "\n"
                 "Many files: with --files-from NAMES, FILE is left out and the command\n"
                 "works on each file NAMES lists, each on its own (an edit with its own\n"
                 "lock and save), --jobs at once. A file's failure is told on standard\n"
                 "error as it happens, and the others are still done; the notices about\n"
                 "files are told once at the end (one that several files gave, with their\n"
                 "number), and a summary line ends the run. With --json, one line for\n"
                 "each file, in the order of NAMES, with its own notices: a failed file's\n"
                 "is {\"version\": 1, \"file\": FILE, \"error\": {\"cause\": WORD, \"status\":\n"
                 "2|3, \"message\": TEXT}}. Plain output lines start with \"FILE: \". On a\n"
                 "terminal, a progress line is shown on standard error while it runs.\n"
                 "Exit status 0 when every file succeeded, 3 when any failed, 2 for a\n"
                 "usage error (no file touched).\n"
                 "\n"
                 "Names: paths and type names are text in the system's narrow encoding,\n"
                 "UTF-8. On Windows, protoreg.exe reads its command line in UTF-16 and\n"
                 "turns it into UTF-8, the ANSI code page its manifest gives its process\n"
                 "(Windows 10 version 1903 and later; on older systems the ANSI code\n"
                 "page stays, and an argument it cannot hold is a usage error). Files,\n"
                 "NAMES and --steps are read as bytes. On Windows, text output ends its\n"
                 "lines with CR LF; JSON, -z output and the diffs of --dry-run and\n"
                 "--diff are exact bytes.\n"
              << kExitNote;
}

// Goes from the particular to the general: usage and the command's own text, then the notes that
// apply to it, its options and the exit statuses. The notes are chosen by the row's fields, not by
// the command's name, so a new row gets the right ones by itself.
void PrintCommandHelp(const Command& command) {
    std::cout << "Usage: " << Usage(command) << "\n\n" << command.help;
    // `edit` has kNoList, as no LIST follows its FILE, but its steps can name one; the second
    // condition covers commands that take steps.
    if (command.takesList || command.TakesSteps()) {
        std::cout << kListsNote;
    }
    if (command.kind == CommandKind::Edit) {
        std::cout << kEditNote;
    }
    // Tests --files-from alone, not all of kBatchOptions: `undo` accepts --jobs, but takes its
    // files from the journal and must not get this note.
    if ((command.options & kFilesFrom) != 0) {
        std::cout << kManyNote;
    }
    std::cout << "\nOptions:\n";
    // kHelp is added here because the rows leave it out, though the option list should show it for
    // each command.
    PrintOptions(command.options | kHelp);
    std::cout << kExitNote;
}

}  // namespace protoreg::tool
