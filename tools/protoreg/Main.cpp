// protoreg: inspect and edit protocol settings files from the shell.
//
// A layer over the library's own code: the command line is parsed here
// and dispatched through the command table (Commands.h); each command checks
// its operands and gives its work on one file, which the batch runner
// (Batch.h) does for each file named. The commands read and edit files
// through the library's load and save (Edit.h). Output goes to standard
// output, messages to standard error (Messages.h).
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Batch.h"
#include "Commands.h"
#include "FileErrors.h"
#include "Journal.h"
#include "Messages.h"
#include "System.h"

namespace {

using namespace protoreg::tool;

// A whole number from `lowest` to `highest`, the value of `option`.
long Number(const std::string& text, long lowest, long highest, const std::string& option,
            const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < lowest || value > highest ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        Fail(kUsage, option + " takes " + what + " from " + std::to_string(lowest) + " to " +
                         std::to_string(highest) + ", not '" + text + "'");
    }
    return value;
}

// Keeps the value of an option that takes one.
void TakeValue(const OptionSpec& spec, const std::string& value, Invocation& call) {
    const std::string name = spec.longName;
    switch (spec.option) {
        case kWait:
            call.waitSeconds = Number(value, 0, 24 * 60 * 60, name, "a number of seconds");
            break;
        case kJobs:
            call.jobs = static_cast<unsigned>(Number(value, 1, 1024, name, "a number of files"));
            break;
        case kFilesFrom:
        case kSteps:
            if (value.empty()) {
                Fail(kUsage, name + " needs a file name ('-' for standard input)");
            }
            (spec.option == kFilesFrom ? call.filesFrom : call.stepsFrom) = value;
            break;
        case kJournal:
            if (value.empty() || value == "-") {
                Fail(kUsage, name + " needs the name of a file to append to");
            }
            call.journalPath = value;
            break;
        default:
            break;
    }
}

// Sorts the arguments into options (anywhere before "--") and words.
std::vector<std::string> ParseArguments(const std::vector<std::string>& args, Invocation& call) {
    std::vector<std::string> words;
    bool optionsDone = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name =
            arg.substr(0, arg.rfind("--", 0) == 0 ? equals : std::string::npos);
        const OptionSpec* spec = FindOption(name);
        if (spec == nullptr) {
            Fail(kUsage, "unknown option '" + arg + "'");
        }
        call.options |= spec->option;
        if (spec->value == nullptr) {
            if (name != arg) {
                Fail(kUsage, "option " + name + " takes no value");
            }
        } else if (name != arg) {
            TakeValue(*spec, arg.substr(equals + 1), call);
        } else if (i + 1 < args.size()) {
            TakeValue(*spec, args[++i], call);
        } else {
            Fail(kUsage, "option " + name + " needs a value (" + spec->value + ")");
        }
    }
    return words;
}

// The names that the list file holds, one a line (on Windows, CR LF or LF)
// or NUL-terminated; empty names are passed over.
std::vector<std::string> ReadNames(const Invocation& call) {
    std::string bytes;
    std::string problem;
    if (!ReadInput(call.filesFrom, bytes, problem)) {
        Fail(
            kFileError,
            "cannot read the list of files " +
                (call.filesFrom == "-" ? std::string("on standard input") : Shown(call.filesFrom)) +
                ": " + problem,
            nullptr, "unreadable");
    }
    const char end = call.Has(kNullNames) ? '\0' : '\n';
    std::vector<std::string> names;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t stop = bytes.find(end, start);
        if (stop == std::string::npos) {
            stop = bytes.size();
        }
        std::size_t length = stop - start;
        if (kCrLfLines && end == '\n' && length > 0 && bytes[stop - 1] == '\r') {
            --length;
        }
        if (length > 0) {
            names.emplace_back(bytes, start, length);
        }
        start = stop + 1;
    }
    return names;
}

// Files worked on at once by default. The work on a file waits mostly for
// the disk to make its save durable, and the disk commits the flushes that
// wait together at once: many files in flight keep it busy while the
// processors stay free. So several files for each processor the process
// may run on, at least 32, and never more than 256 (each holds its reports
// and a few descriptors).
unsigned DefaultJobs(unsigned processors) {
    constexpr unsigned kPerProcessor = 4;
    return std::clamp(processors * kPerProcessor, 32u, 256u);
}

// Checks what the command line asks of its command against the table, and
// sorts the words into files and operands.
void CheckInvocation(Invocation& call, std::vector<std::string> words) {
    const Command& command = *call.command;
    for (const OptionSpec& spec : AllOptions()) {
        if (call.Has(spec.option) && (command.options & spec.option) == 0 &&
            spec.option != kVersion) {
            Fail(kUsage,
                 std::string("option ") +
                     (spec.longName != nullptr ? spec.longName : spec.shortName) +
                     " does not apply to " + command.name,
                 command.name);
        }
    }
    if (call.Has(kVersion)) {
        Fail(kUsage, "--version takes no command", command.name);
    }
    if (call.Has(kJson) && call.Has(kQuiet)) {
        Fail(kUsage, "-q and --json exclude each other", command.name);
    }
    if (call.Has(kJson) && call.Has(kNull)) {
        Fail(kUsage, "-z and --json exclude each other", command.name);
    }
    if (call.Has(kListFiles) && (call.Has(kJson) || call.Has(kQuiet) || call.Has(kDiff))) {
        Fail(kUsage,
             std::string("-l and ") +
                 (call.Has(kJson)    ? "--json"
                  : call.Has(kQuiet) ? "-q"
                                     : "--diff") +
                 " exclude each other",
             command.name);
    }
    if (call.Has(kNull) && !call.Has(kListFiles) && command.kind != CommandKind::Read) {
        Fail(kUsage, "-z ends the names that -l prints: give -l", command.name);
    }
    if (call.Has(kJournal) && call.Has(kDryRun)) {
        Fail(kUsage, "--journal records saves, and --dry-run saves nothing", command.name);
    }
    if (call.Has(kActive) && call.Has(kGenerate)) {
        Fail(kUsage, "--active and --generate exclude each other", command.name);
    }
    if (call.Has(kNullNames) && call.filesFrom.empty()) {
        Fail(kUsage, "-0 tells how the names of --files-from end: give --files-from", command.name);
    }
    if (call.filesFrom == "-" && call.stepsFrom == "-") {
        Fail(kUsage, "--files-from and --steps cannot both read standard input", command.name);
    }
    const bool listed = !call.filesFrom.empty();
    std::size_t fileWords = command.manyFiles ? words.size() : listed ? 0 : 1;
    if (!listed && command.manyFiles && fileWords == 0) {
        Fail(kUsage, std::string("no FILE given to ") + command.name, command.name);
    }
    if (words.size() < fileWords || words.size() - fileWords < command.minOperands ||
        (command.maxOperands != kMany && words.size() - fileWords > command.maxOperands)) {
        Fail(kUsage, std::string("wrong number of arguments for ") + command.name, command.name);
    }
    call.files.assign(words.begin(), words.begin() + static_cast<long>(fileWords));
    call.operands.assign(words.begin() + static_cast<long>(fileWords), words.end());
    for (const std::string& file : call.files) {
        if (file.empty()) {
            Fail(kUsage, "FILE must not be empty", command.name);
        }
    }
    call.many = listed || call.files.size() > 1;
    call.jobsGiven = call.jobs != 0;
    if (call.jobs == 0) {
        call.jobs = DefaultJobs(ProcessorsAvailable());
    }
}

// Each file worked on holds a few descriptors at once (its directory, the
// file, the file open for writing, the temporary file, the directory again
// to flush it, a look at a name); the run keeps some for itself (the
// standard streams, a list of names, the user database for a message).
constexpr std::size_t kDescriptorsPerFile = 8;
constexpr std::size_t kDescriptorsOfTheRun = 8;

// Fits the files worked on at once to the files the process may have open
// (`openLimit`, 0 for no limit), so that no file fails for want of a
// descriptor that another file's work holds; says so where that is fewer
// than --jobs asked for.
void FitJobs(Invocation& call, std::size_t openLimit) {
    if (openLimit == 0 || !call.many) {
        return;
    }
    const std::size_t room = openLimit > kDescriptorsOfTheRun
                                 ? (openLimit - kDescriptorsOfTheRun) / kDescriptorsPerFile
                                 : 0;
    const auto fit =
        static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(room, call.jobs)));
    if (fit < call.jobs && call.jobsGiven) {
        Note("--jobs " + std::to_string(call.jobs) + " lowered to " + std::to_string(fit) +
             ": this process may have only " + std::to_string(openLimit) +
             " files open at once (ulimit -n)");
    }
    call.jobs = fit;
}

int Run(int argc, char** argv) {
    Invocation call;
    const std::vector<std::string> words = ParseArguments(Arguments(argc, argv), call);
    if (words.empty()) {
        if (call.Has(kVersion)) {
            std::cout << "protoreg " << PROTOREG_VERSION << '\n';
            return kSuccess;
        }
        if (call.Has(kHelp)) {
            PrintToolHelp();
            return kSuccess;
        }
        Fail(kUsage, "no command given");
    }
    call.command = FindCommand(words[0]);
    if (call.command == nullptr) {
        Fail(kUsage, "unknown command '" + words[0] + "'");
    }
    if (call.Has(kHelp)) {
        PrintCommandHelp(*call.command);
        return kSuccess;
    }
    CheckInvocation(call, std::vector<std::string>(words.begin() + 1, words.end()));
    SetNoticesShown(!call.Has(kQuiet));
    // JSON, NUL-terminated names and diffs are exact bytes; other output is
    // text, with the system's line ends.
    if (call.Has(kJson) || call.Has(kNull) || call.Has(kDryRun) || call.Has(kDiff)) {
        ExactOutput();
    }
    // Every usage error is found here, before any file is touched.
    const FileTask task = call.command->prepare(call);
    FitJobs(call, SetUpLimits());
    if (!call.filesFrom.empty()) {
        const std::vector<std::string> listed = ReadNames(call);
        call.files.insert(call.files.end(), listed.begin(), listed.end());
    }
    std::optional<JournalWriter> journal;
    if (!call.journalPath.empty()) {
        journal.emplace(call.journalPath);
        call.journal = &*journal;
    }
    return RunFiles(call, task);
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(true);
    SetUpStreams();
    int status = kUsage;
    try {
        status = Run(argc, argv);
    } catch (const Failure& failure) {
        std::cerr << FailureText(failure, true);
        status = failure.status;
    } catch (const std::bad_alloc&) {
        std::cerr << "protoreg: out of memory\n";
        status = kFileError;
    }
    return Finish(status);
}
