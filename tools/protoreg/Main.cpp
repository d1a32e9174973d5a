// protoreg: inspect and edit protocol settings files from the shell.
//
// A thin layer over the library's own code: the command line is parsed here
// and dispatched through the command table (Commands.h); the commands read
// and edit the file through the library's load and save (Edit.h). Output
// goes to standard output, messages to standard error (Messages.h).
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "Commands.h"
#include "Messages.h"

namespace {

using namespace protoreg::tool;

// The number of seconds of --wait: a whole number from 0 to a day.
long WaitSeconds(const std::string& text) {
    constexpr long kDay = 24 * 60 * 60;
    char* end = nullptr;
    errno = 0;
    const long seconds = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || seconds < 0 || seconds > kDay ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        Fail(kUsage, "--wait takes a number of seconds from 0 to " + std::to_string(kDay) +
                         ", not '" + text + "'");
    }
    return seconds;
}

// Sorts the arguments into options (anywhere before "--") and words.
std::vector<std::string> ParseArguments(int argc, char** argv, Invocation& call) {
    std::vector<std::string> words;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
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
            call.waitSeconds = WaitSeconds(arg.substr(equals + 1));
        } else if (i + 1 < argc) {
            call.waitSeconds = WaitSeconds(argv[++i]);
        } else {
            Fail(kUsage, "option " + name + " needs a value (" + spec->value + ")");
        }
    }
    return words;
}

// Checks what the command line asks of `command` against its table entry.
void CheckInvocation(const Invocation& call) {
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
    if (call.operands.size() < command.minOperands ||
        (command.maxOperands != kMany && call.operands.size() > command.maxOperands)) {
        Fail(kUsage, std::string("wrong number of arguments for ") + command.name, command.name);
    }
    if (call.Path().empty()) {
        Fail(kUsage, "FILE must not be empty", command.name);
    }
}

int Run(int argc, char** argv) {
    Invocation call;
    const std::vector<std::string> words = ParseArguments(argc, argv, call);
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
    call.operands.assign(words.begin() + 1, words.end());
    CheckInvocation(call);
    return call.command->run(call);
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(true);
    int status = kUsage;
    try {
        status = Run(argc, argv);
    } catch (const Failure& failure) {
        status = failure.status;
    } catch (const std::bad_alloc&) {
        std::cerr << "protoreg: out of memory\n";
        status = kFileError;
    }
    return Finish(status);
}
