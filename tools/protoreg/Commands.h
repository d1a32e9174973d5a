// The tool's options and commands: one table each, with their help, from
// which the parsing of the command line, the help texts and the checks of
// the man page and the shell completion all come.
#ifndef PROTOREG_TOOLS_PROTOREG_COMMANDS_H
#define PROTOREG_TOOLS_PROTOREG_COMMANDS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace protoreg::tool {

enum Option : unsigned {
    kHelp = 1u << 0,
    kVersion = 1u << 1,
    kJson = 1u << 2,
    kQuiet = 1u << 3,
    kNull = 1u << 4,
    kCreate = 1u << 5,
    kDryRun = 1u << 6,
    kWait = 1u << 7,
};

struct OptionSpec {
    const char* shortName;  // "-q", or null
    const char* longName;   // "--quiet", or null
    Option option;
    const char* value;  // what it takes ("SECONDS"), or null for a flag
    const char* help;
};

// How long an edit waits for another edit of the same file, by default.
constexpr long kDefaultWaitSeconds = 30;

struct Invocation;
using Handler = int (*)(const Invocation&);

struct Command {
    const char* name;
    const char* operands;  // as the usage line shows them, after the options
    std::size_t minOperands;
    std::size_t maxOperands;  // kMany: no limit
    unsigned options;         // beyond --help
    const char* help;         // its first line is the summary
    Handler run;
};

constexpr std::size_t kMany = ~std::size_t{0};

// One run of the tool, as the command line asked for it.
struct Invocation {
    const Command* command = nullptr;
    unsigned options = 0;
    long waitSeconds = kDefaultWaitSeconds;
    std::vector<std::string> operands;  // after the command's name

    bool Has(Option option) const { return (options & option) != 0; }
    const std::string& Path() const { return operands[0]; }
};

// The option spelt `spelling` ("-q", "--wait"), or null.
const OptionSpec* FindOption(std::string_view spelling);
// The command named `name`, or null.
const Command* FindCommand(std::string_view name);
// Every option, in the order of the help.
const std::vector<OptionSpec>& AllOptions();

void PrintToolHelp();
void PrintCommandHelp(const Command& command);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_COMMANDS_H
