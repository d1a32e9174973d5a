#include "Commands.h"

#include <algorithm>
#include <iostream>

#include "EditCommands.h"
#include "ReadCommands.h"

namespace protoreg::tool {

namespace {

constexpr unsigned kEditOptions = kCreate | kDryRun | kWait;

const std::vector<OptionSpec> kOptions = {
    {"-h", "--help", kHelp, nullptr, "show this help, or a command's"},
    {nullptr, "--version", kVersion, nullptr, "print the version"},
    {nullptr, "--json", kJson, nullptr, "print one JSON object"},
    {"-q", "--quiet", kQuiet, nullptr, "print nothing: the exit status answers"},
    {"-z", nullptr, kNull, nullptr, "end each name with a NUL byte, not a line break"},
    {nullptr, "--create", kCreate, nullptr,
     "create FILE if it does not exist, or add the section\n"
     "\"General\" to a file that has none"},
    {nullptr, "--dry-run", kDryRun, nullptr,
     "print what the file would become, as a unified diff,\n"
     "and write nothing"},
    {nullptr, "--wait", kWait, "SECONDS",
     "wait at most SECONDS (default 30) while another\n"
     "process edits FILE, then fail with status 3"},
};

const std::vector<Command> kCommands = {
    {"show", "FILE", 1, 1, kJson,
     "Print the four lists of FILE.\n"
     "Each list on a line, with its number of names, as comma-separated text.\n"
     "With --json, one object: {\"multi\": [NAME...], \"active\": [...],\n"
     "\"generate\": [...], \"recorded\": [...]}, exact for any name (bytes that\n"
     "are not UTF-8 appear as \\udc80-\\udcff escapes).\n",
     RunShow},
    {"check", "FILE TYPE", 2, 2, kJson | kQuiet,
     "Tell whether TYPE is known, active, marked for generation.\n"
     "Known means in the multi list (or hidden). Names compare exactly (case\n"
     "and blanks count). Exit status 0 when TYPE is known, 1 when it is not.\n"
     "With -q nothing is printed; with --json one object: {\"type\": TYPE,\n"
     "\"known\": BOOL, \"active\": BOOL, \"generate\": BOOL}. -q and --json\n"
     "exclude each other.\n",
     RunCheck},
    {"get", "FILE LIST", 2, 2, kNull,
     "Print the names of one list, one per line.\n"
     "Nothing else goes to standard output.\n",
     RunGet},
    {"enable", "FILE TYPE...", 2, kMany, kEditOptions,
     "Make each TYPE known and active (add active TYPE).\n", RunEnable},
    {"disable", "FILE TYPE...", 2, kMany, kEditOptions,
     "Make each TYPE known and not active (remove active TYPE).\n"
     "Every copy of TYPE leaves the active list. An unknown TYPE becomes known,\n"
     "switched off.\n",
     RunDisable},
    {"generate", "FILE TYPE...", 2, kMany, kEditOptions,
     "Mark each TYPE for generation (add generate TYPE).\n", RunGenerate},
    {"no-generate", "FILE TYPE...", 2, kMany, kEditOptions,
     "Unmark each TYPE for generation (remove generate TYPE).\n"
     "Every copy of TYPE leaves the generate list.\n",
     RunNoGenerate},
    {"add", "FILE LIST TYPE...", 3, kMany, kEditOptions,
     "Add each TYPE to LIST.\n"
     "add active is enable, add generate is generate; add multi and add\n"
     "recorded append a TYPE that the list does not hold yet.\n",
     RunAdd},
    {"remove", "FILE LIST TYPE...", 3, kMany, kEditOptions,
     "Remove every copy of each TYPE from LIST.\n"
     "remove active is disable, remove generate is no-generate. remove multi\n"
     "also takes TYPE off the active and generate lists (not the recorded\n"
     "list, which records what was recorded), so that no active or generate\n"
     "name is unknown.\n",
     RunRemove},
    {"set", "FILE LIST TEXT", 3, 3, kEditOptions,
     "Replace LIST by the names in comma-separated TEXT.\n"
     "Every name must be a type name (not empty, no line break). The multi,\n"
     "active and generate lists cannot be emptied; TEXT '' empties the\n"
     "recorded list.\n",
     RunSet},
};

const char kListsNote[] =
    "\n"
    "LIST is multi (every type of the configuration), active, generate (the\n"
    "types marked for generation) or recorded (the recorded protocols).\n";

const char kEditNote[] =
    "\n"
    "An edit loads the file, changes the lists and saves all four back, so\n"
    "what the load made of the file is written to it: a missing generate list\n"
    "is saved as a copy of the active list, \"ExtraKeys\" types as the multi\n"
    "and active lists, and with Type=Multi, KXWeb as SAP_Web when SapGui is\n"
    "known too. --dry-run shows it. An edit that would empty the generate\n"
    "list (or the multi list, where \"ExtraKeys\" has types) is refused: the\n"
    "file cannot hold that empty list, a load refills it.\n"
    "\n"
    "Nothing else in the file changes. The save is the library's (SaveTypes\n"
    "in <protoreg/MultiUser.h> states its rules): as a rule the file is\n"
    "replaced in one atomic step, keeping its owner, permissions, ACL and\n"
    "attributes; where that would lose something it is rewritten in place.\n"
    "\n"
    "An edit holds a write lock on FILE (an open file description lock, which\n"
    "only who may write FILE can take) from its load to the end of its save,\n"
    "so that edits of one file take turns; --dry-run takes none. A reader's\n"
    "read lock on FILE can delay an edit, for --wait SECONDS at most. After\n"
    "saving, the edit reads the whole file back and fails (status 3) unless\n"
    "it is exactly what the edit meant to write.\n";

const char kExitNote[] =
    "\n"
    "Exit status: 0 success; 1 'no' from check; 2 a usage error; 3 a file that\n"
    "cannot be read or written, a save that did not take, or another process\n"
    "editing the file for longer than --wait.\n";

// "-q, --quiet" or "--wait SECONDS", as the help shows an option.
std::string Spelling(const OptionSpec& spec) {
    std::string text = spec.shortName != nullptr ? spec.shortName : "";
    if (spec.longName != nullptr) {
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
        if ((options & spec.option) == 0) {
            continue;
        }
        const std::string spelling = Spelling(spec);
        std::string help = spec.help;
        for (std::size_t at = help.find('\n'); at != std::string::npos;
             at = help.find('\n', at + 1)) {
            help.insert(at + 1, 22, ' ');
        }
        std::cout << "  " << spelling
                  << std::string(std::max<std::size_t>(2, 20 - spelling.size()), ' ') << help
                  << '\n';
    }
}

// The usage line of a command: its options, then its operands.
std::string Usage(const Command& command) {
    std::string usage = std::string("protoreg ") + command.name;
    for (const OptionSpec& spec : kOptions) {
        if ((command.options & spec.option) != 0) {
            usage += " [";
            usage += spec.shortName != nullptr ? spec.shortName : spec.longName;
            usage += spec.value != nullptr ? std::string(" ") + spec.value + "]" : "]";
        }
    }
    return usage + " " + command.operands;
}

}  // namespace

const OptionSpec* FindOption(std::string_view spelling) {
    for (const OptionSpec& spec : kOptions) {
        if ((spec.shortName != nullptr && spelling == spec.shortName) ||
            (spec.longName != nullptr && spelling == spec.longName)) {
            return &spec;
        }
    }
    return nullptr;
}

const Command* FindCommand(std::string_view name) {
    for (const Command& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

const std::vector<OptionSpec>& AllOptions() {
    return kOptions;
}

void PrintToolHelp() {
    std::cout << "Usage: protoreg COMMAND [OPTIONS] FILE [ARGS...]\n"
                 "       protoreg --help | --version\n"
                 "\n"
                 "Inspect and edit the protocol lists of a settings file: the multi list\n"
                 "(every type of the configuration), the active list, the generate list\n"
                 "and the recorded protocols, stored in its section \"General\".\n"
                 "\n"
                 "Commands:\n";
    for (const Command& command : kCommands) {
        const std::string summary = command.help;
        std::cout << "  " << Usage(command).substr(9) << "\n      "
                  << summary.substr(0, summary.find('\n')) << '\n';
    }
    std::cout << "\nOptions:\n";
    PrintOptions(~0u);
    std::cout << "\n"
                 "Options may stand before or after the operands; '--' ends them (a type\n"
                 "named -h is '-- -h'). 'protoreg COMMAND --help' tells more.\n"
              << kExitNote;
}

void PrintCommandHelp(const Command& command) {
    std::cout << "Usage: " << Usage(command) << "\n\n" << command.help;
    if (std::string(command.operands).find("LIST") != std::string::npos) {
        std::cout << kListsNote;
    }
    if ((command.options & kCreate) != 0) {
        std::cout << kEditNote;
    }
    std::cout << "\nOptions:\n";
    PrintOptions(command.options | kHelp);
    std::cout << kExitNote;
}

}  // namespace protoreg::tool
