// Makes the bash completion of protoreg from its template, when the tool is
// built: the commands, what each takes, the options and the list names come
// from the tool's own tables (Commands.h, Lists.h), so that the completion
// offers what the tool takes and nothing else.
//
//   protoreg_completion TEMPLATE OUTPUT
//
// The template's @NAME@ words are replaced; one the program does not know is
// an error, as is a name in the tables that a shell would read otherwise
// than as a plain word.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "Lists.h"

namespace {

using namespace protoreg::tool;

// `word` as it goes into the script: letters, digits and dashes only, so
// that it needs no quoting in a word list or a case pattern.
std::string Plain(const char* word) {
    const std::string text = word;
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
    });
    if (!plain) {
        throw std::runtime_error("'" + text + "' is no plain word for the shell");
    }
    return text;
}

// A word of the script, '' for none.
std::string Word(const std::string& text) {
    return text.empty() ? "''" : text;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// An option as the completion offers it: as the usage lines spell it (its
// short name where it has one), but --help, which they do not show, by the
// name under which it is asked for.
std::string Offered(const OptionSpec& entry) {
    const bool longName = entry.shortName == nullptr || entry.option == kHelp;
    return Plain(longName ? entry.longName : entry.shortName);
}

// Where the completion offers an option among a command's: first those of
// the command's own work, then --json, then where the steps and where the
// files come from, and --help last; in the order of the help within each.
int Place(Option option) {
    switch (option) {
        case kJson:
            return 1;
        case kSteps:
            return 2;
        case kFilesFrom:
        case kNullNames:
        case kJobs:
            return 3;
        case kHelp:
            return 4;
        default:
            return 0;
    }
}

// The options of `options`, as the completion offers them, in its order.
std::string OptionWords(unsigned options) {
    std::vector<const OptionSpec*> chosen;
    for (const OptionSpec& entry : AllOptions()) {
        if ((options & entry.option) != 0) {
            chosen.push_back(&entry);
        }
    }
    std::stable_sort(chosen.begin(), chosen.end(), [](const OptionSpec* a, const OptionSpec* b) {
        return Place(a->option) < Place(b->option);
    });
    std::vector<std::string> words;
    for (const OptionSpec* entry : chosen) {
        words.push_back(Offered(*entry));
    }
    return Joined(words);
}

// The options that take a value: those whose value names a file (`files`),
// or the others.
std::string ValuedOptions(bool files) {
    std::vector<std::string> words;
    for (const OptionSpec& entry : AllOptions()) {
        if (entry.value != nullptr && ((entry.option & kFileValues) != 0) == files) {
            for (const char* name : {entry.shortName, entry.longName}) {
                if (name != nullptr) {
                    words.push_back(Plain(name));
                }
            }
        }
    }
    return Joined(words);
}

// The options that stand without a command, those that no command's row
// lists, in the order of the help.
std::string ToolOptions() {
    unsigned taken = 0;
    for (const Command& command : AllCommands()) {
        taken |= command.options;
    }
    std::vector<std::string> words;
    for (const OptionSpec& entry : AllOptions()) {
        if ((taken & entry.option) == 0) {
            words.push_back(Offered(entry));
        }
    }
    return Joined(words);
}

std::string ListOf(CStringArray CMultiUser::*member) {
    for (const ListName& list : AllLists()) {
        if (list.stored.list == member) {
            return Plain(list.name);
        }
    }
    throw std::runtime_error("a stored list without a name");
}

// The list whose names the TYPEs of `command` are, as far as the completion
// can tell: the names the command acts on. "LIST": those of the list its
// LIST operand names; "": it takes no TYPEs.
std::string TypesFrom(const Command& command) {
    if (command.kind == CommandKind::Check) {
        return ListOf(&CMultiUser::multiTypes);
    }
    if (!command.verb) {
        return "";
    }
    switch (*command.verb) {
        case Verb::Enable:    // a type of the configuration, or a new one
        case Verb::Generate:  // the same
        case Verb::Add:       // to any list, a type of the configuration
            return ListOf(&CMultiUser::multiTypes);
        case Verb::Disable:
            return ListOf(&CMultiUser::activeTypes);
        case Verb::NoGenerate:
            return ListOf(&CMultiUser::generateTypes);
        case Verb::Remove:
            return "LIST";
        case Verb::Set:  // TEXT
            return "";
    }
    return "";
}

// The arms of the completion's case over the commands: what each takes.
std::string CommandTable() {
    std::ostringstream arms;
    for (const Command& command : AllCommands()) {
        const char* operands = command.manyFiles      ? "files"
                               : command.TakesSteps() ? "steps"
                                                      : "words";
        arms << "        " << Plain(command.name) << ")\n"
             << "            options=\"" << OptionWords(command.options | kHelp) << "\"\n"
             << "            operands_are=" << operands
             << " takes_list=" << (command.takesList ? 1 : 0) << " most="
             << (command.maxOperands == kMany ? std::string("''")
                                              : std::to_string(command.maxOperands))
             << " types_from=" << Word(TypesFrom(command)) << "\n"
             << "            ;;\n";
    }
    std::string text = arms.str();
    text.pop_back();  // the template's line ends the last arm's line
    return text;
}

std::string Commands(bool stepsOnly) {
    std::vector<std::string> words;
    for (const Command& command : AllCommands()) {
        if (!stepsOnly || command.verb) {
            words.push_back(Plain(command.name));
        }
    }
    return Joined(words);
}

std::string Lists() {
    std::vector<std::string> words;
    for (const ListName& list : AllLists()) {
        words.push_back(Plain(list.name));
    }
    return Joined(words);
}

// The template with each @NAME@ replaced by what `words` gives for NAME.
std::string Filled(const std::string& text,
                   const std::map<std::string, std::function<std::string()>>& words) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        std::size_t end = at + 1;
        while (end < text.size() &&
               (std::isupper(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) {
            ++end;
        }
        if (end == at + 1 || end == text.size() || text[end] != '@') {
            continue;  // an at sign of the script's own, as in "${words[@]}"
        }
        const std::string name = text.substr(at + 1, end - at - 1);
        const auto found = words.find(name);
        if (found == words.end()) {
            throw std::runtime_error("the template names @" + name + "@, which is not made here");
        }
        out += text.substr(from, at - from) + found->second();
        from = end + 1;
        at = end;
    }
    return out + text.substr(from);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: protoreg_completion TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in.is_open()) {
        std::cerr << "protoreg_completion: cannot read " << argv[1] << '\n';
        return 1;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string script;
    try {
        script = Filled(text, {
                                  {"COMMAND_TABLE", CommandTable},
                                  {"COMMANDS", [] { return Commands(false); }},
                                  {"STEP_COMMANDS", [] { return Commands(true); }},
                                  {"LISTS", Lists},
                                  {"FILE_VALUED_OPTIONS", [] { return ValuedOptions(true); }},
                                  {"OTHER_VALUED_OPTIONS", [] { return ValuedOptions(false); }},
                                  {"TOOL_OPTIONS", ToolOptions},
                              });
    } catch (const std::exception& problem) {
        std::cerr << "protoreg_completion: " << problem.what() << '\n';
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << script;
    out.close();
    if (!out) {
        std::cerr << "protoreg_completion: cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
