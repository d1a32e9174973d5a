/*
 * Turns the words of an edit command, or the lines of a steps file, into a list of steps, and
 * checks their names before they are used. StepOf handles a single command. StepsOf chooses
 * between the operands and the steps file, and the two parsers behind it build the same structure
 * from different syntax: words separate the TYPEs in one, commas in the other. CheckSteps then
 * goes over the finished list and needs the Invocation again for the command's name and FILE. A
 * usage error ends the work through Fail, and the code relies on Fail not returning.
 */
#include "Steps.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "FileErrors.h"
#include "Messages.h"
#include "System.h"
#include "registry/ListText.h"

namespace protoreg::tool {

namespace {

// The commands that make steps, as a sentence names them: "enable, ...,
// remove or set".
std::string StepCommandNames() {
    std::vector<const char*> names;
    for (const Command& command : AllCommands()) {
        if (command.verb) {
            names.push_back(command.name);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The separator goes in front of each name: nothing before the first, " or " before the
        // last, a comma between. Three names a, b, c give "a, b or c".
        text += i == 0 ? "" : i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text;
}

// Whether `a` becomes `b` by one change of one letter: one changed, one
// added or one left out.
bool OneLetterApart(std::string_view a, std::string_view b) {
    // After the swap `a` is the shorter one, so one added letter and one left out are the same
    // case below.
    if (a.size() > b.size()) {
        std::swap(a, b);
    }
    if (b.size() - a.size() > 1) {
        return false;
    }
    std::size_t front = 0;
    while (front < a.size() && a[front] == b[front]) {
        ++front;
    }
    // Past the first difference, the rest must match: after the changed
    // letter (same sizes), or after the added one.
    const std::size_t skipA = a.size() == b.size() ? 1 : 0;
    // Equal words run `front` to the end of `b` and give false: no change is not one change. For
    // "enble" and "enable" the first difference is at 2, and "ble" is left of both once the added
    // "a" is skipped. For "enabel" and "enable" it is at 4, and "l" against "e" fails, as two
    // letters differ.
    return front < b.size() && a.substr(std::min(a.size(), front + skipA)) == b.substr(front + 1);
}

// A step command that `word`, taken as a type name, is one letter away
// from: a misspelt step, most likely. Null where there is none. The short
// commands (add, set) are left out: many a short type name is one letter
// away from them.
const Command* StepCommandNear(const std::string& word) {
    // The length is that of the command's name, not of the word typed, so a word of four letters
    // can still match a command of five.
    constexpr std::size_t kShortest = 5;
    for (const Command& command : AllCommands()) {
        if (command.verb && std::string_view(command.name).size() >= kShortest &&
            OneLetterApart(word, command.name)) {
            return &command;
        }
    }
    return nullptr;
}

// The steps of a steps file: one a line.
Steps StepsOfText(const std::string& text, const std::string& source) {
    Steps steps;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        // A last line without a line break ends at the end of the text. `start` then passes the
        // size and the loop stops; a line break at the very end adds no empty line.
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank and comment lines are skipped, so that the number in a message is
        // the line's number in the file.
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();  // a type name holds no CR: this is a CRLF file
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::string where = source + " line " + std::to_string(number) + ": ";
        std::size_t space = line.find(' ');
        Step step;
        // Without a space the count is npos and the whole line is the verb. Only the first space
        // cuts: any later ones stay in `rest`, and so can be part of a name or of set's TEXT.
        const std::string verb = line.substr(0, space);
        const Command* command = StepCommandNamed(verb);
        if (command == nullptr) {
            Fail(kUsage, where + "'" + Shown(verb) + "' is not an edit command", "edit");
        }
        step.verb = *command->verb;
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        const bool hasRest = space != std::string::npos;
        if (command->takesList) {
            // From here `space` is the one after the LIST. "add recorded A,B" has `rest` "recorded
            // A,B", which is cut at 8 into the list "recorded" and the names "A,B".
            space = rest.find(' ');
            if (!hasRest || rest.empty()) {
                Fail(kUsage, where + verb + " needs a LIST", "edit");
            }
            step.list = &ListNamed(rest.substr(0, space), "edit");
            rest = space == std::string::npos ? "" : rest.substr(space + 1);
            // A set with a LIST and nothing after it passes with an empty text; whether that list
            // may be emptied is for CheckListText to decide.
            if (space == std::string::npos && step.verb != Verb::Set) {
                Fail(kUsage, where + verb + " " + step.list->name + " needs its TYPEs", "edit");
            }
        } else if (!hasRest) {
            Fail(kUsage, where + verb + " needs its TYPEs", "edit");
        }
        if (step.verb == Verb::Set) {
            step.text = rest;
        } else {
            registry::ParseListText(rest, step.names);
            for (const std::string& name : step.names) {
                if (name.empty()) {
                    Fail(kUsage, where + "an empty type name (TYPEs are comma-separated)", "edit");
                }
            }
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// The steps that the words of `edit` give.
Steps StepsOfWords(const std::vector<std::string>& words) {
    Steps steps;
    // `i` moves on inside the body: each round takes at least the verb, and stops at the word that
    // starts the next step.
    for (std::size_t i = 0; i < words.size();) {
        Step step;
        const std::string& verb = words[i++];
        const Command* command = StepCommandNamed(verb);
        if (command == nullptr) {
            Fail(kUsage,
                 "'" + Shown(verb) + "' is not an edit command: each step starts with " +
                     StepCommandNames(),
                 "edit");
        }
        step.verb = *command->verb;
        if (command->takesList) {
            if (i == words.size()) {
                Fail(kUsage, "the step " + verb + " needs a LIST", "edit");
            }
            step.list = &ListNamed(words[i++], "edit");
        }
        if (step.verb == Verb::Set) {
            if (i == words.size()) {
                Fail(kUsage, "the step set " + std::string(step.list->name) + " needs its TEXT",
                     "edit");
            }
            // Taken as it stands, even if it is empty or spells a command: "set multi enable" sets
            // the text "enable".
            step.text = words[i++];
        } else {
            // The TYPEs run up to the next step command, so a type named like one cannot be given
            // here. A steps file can name it, as only a line's first word is read as a verb there.
            while (i < words.size() && StepCommandNamed(words[i]) == nullptr) {
                // Only a note: the word is still added as a TYPE, since a real type may be spelt
                // that way.
                if (const Command* near = StepCommandNear(words[i])) {
                    Note("'" + Shown(words[i]) + "' is taken as a TYPE of the step " + verb +
                         ": did you mean the step " + near->name + "?");
                }
                step.names.push_back(words[i++]);
            }
            if (step.names.empty()) {
                Fail(kUsage, "the step " + verb + " needs at least one TYPE", "edit");
            }
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

// The extension of the last component of `path` (".ini"), or "".
std::string_view Extension(std::string_view path) {
    const std::size_t slash = path.find_last_of(kDirectorySeparators);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // A dot at the front starts a hidden file's name, not an extension: "a/b.ini" gives ".ini",
    // "a/.ini" gives "". The result points into `path` and must not outlive it.
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

}  // namespace

const Command* StepCommandNamed(std::string_view name) {
    const Command* command = FindCommand(name);
    // A command without a verb counts as no step command, so StepsOfWords takes its name for a
    // TYPE.
    return command != nullptr && command->verb ? command : nullptr;
}

// The command must have a verb, and the operands must already be enough for it: the LIST and set's
// TEXT are indexed here without a check.
Step StepOf(const Invocation& call) {
    const Command& command = *call.command;
    Step step;
    step.verb = *command.verb;
    std::size_t first = 0;
    if (command.takesList) {
        step.list = &ListNamed(call.operands[0], command.name);
        first = 1;
    }
    if (step.verb == Verb::Set) {
        step.text = call.operands[1];
    } else {
        step.names.assign(call.operands.begin() + static_cast<long>(first), call.operands.end());
    }
    return step;
}

Steps StepsOf(const Invocation& call) {
    if (call.stepsFrom.empty()) {
        if (call.operands.empty()) {
            // StepsOfWords would return an empty list for no words, so the missing step is
            // reported here.
            Fail(kUsage, "no STEP given (or --steps STEPS)", "edit");
        }
        return StepsOfWords(call.operands);
    }
    if (!call.operands.empty()) {
        Fail(kUsage, "give the steps either as operands or with --steps, not both", "edit");
    }
    std::string text;
    std::string problem;
    const std::string source =
        call.stepsFrom == "-" ? std::string("standard input") : Shown(call.stepsFrom);
    if (!ReadInput(call.stepsFrom, text, problem)) {
        Fail(kUsage, "cannot read the steps from " + source + ": " + problem, "edit");
    }
    Steps steps = StepsOfText(text, source);
    // A file of blank lines and comments parses without error but would leave an edit with nothing
    // to do.
    if (steps.empty()) {
        Fail(kUsage, "no step in " + source, "edit");
    }
    return steps;
}

void CheckSteps(const Steps& steps, const Invocation& call) {
    const char* command = call.command->name;
    const std::string_view extension =
        call.files.empty() ? std::string_view() : Extension(call.files.front());
    for (const Step& step : steps) {
        // A set step keeps its names in `text`, not in `names`, so it has a check of its own. Its
        // `list` must be set, as it is dereferenced.
        if (step.verb == Verb::Set) {
            CheckListText(step.text, *step.list, command);
            continue;
        }
        for (const std::string& name : step.names) {
            CheckName(name, command);
            // Only a name that looks like a path is looked up on disk, so a plain type name that
            // happens to match a file in the current directory is accepted. With FILE "a.ini", the
            // TYPE "b.ini" is looked up and "b" is not.
            const bool pathLike = name.find_first_of(kDirectorySeparators) != std::string::npos ||
                                  (!extension.empty() && Extension(name) == extension);
            if (pathLike && IsRegularFile(name)) {
                Fail(kUsage,
                     "type name '" + Shown(name) +
                         "' is the name of a file: an edit works on one FILE; to edit many "
                         "files, list them for --files-from (find ... -print0 | protoreg " +
                         command + " -0 --files-from - ...)",
                     command);
            }
        }
    }
}

void CheckName(const std::string& name, const char* command) {
    if (name.empty()) {
        Fail(kUsage, "a type name cannot be empty", command);
    }
    // The length 4 is given because the set ends in a NUL, at which a view made from the bare
    // literal would stop.
    if (name.find_first_of(std::string_view(",\r\n\0", 4)) != std::string::npos) {
        Fail(kUsage,
             "type name '" + Shown(name) +
                 "' holds a comma, a line break or a NUL byte, which the list text cannot hold",
             command);
    }
    constexpr std::string_view kBlanks = " \t\v\f";
    // front() and back() need a name that is not empty, which the first check ensures.
    if (kBlanks.find(name.front()) != std::string_view::npos ||
        kBlanks.find(name.back()) != std::string_view::npos) {
        Warn("type name '" + Shown(name) + "' has blanks at an end; it is kept as given");
    }
}

void CheckListText(const std::string& text, const ListName& list, const char* command) {
    if (text.empty()) {
        if (list.takesEmptyText) {
            return;
        }
        Fail(kUsage,
             std::string("the ") + list.name +
                 " list cannot be emptied: the library ignores empty text for it",
             command);
    }
    // Parsed only to check the names; the step keeps its text as given. An empty name among them
    // fails in CheckName.
    CStringArray names;
    registry::ParseListText(text, names);
    for (const std::string& name : names) {
        CheckName(name, command);
    }
}

}  // namespace protoreg::tool
