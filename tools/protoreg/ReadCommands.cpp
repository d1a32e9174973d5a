/*
 * Gives the work of the commands that show a file's lists, check one type and print one list. Each
 * Prepare function runs once, before any file is touched, and returns a task that is then called
 * with each path. The task loads the file into a CMultiUser of its own through LoadForReading and
 * leaves its output, and for a check its status, in the FileReport. The tasks keep a reference to
 * the Invocation, which therefore has to outlive them.
 */
#include "ReadCommands.h"

#include <protoreg/MultiUser.h>

#include <sstream>
#include <string>

#include "FileErrors.h"
#include "Json.h"
#include "Lists.h"
#include "Messages.h"
#include "System.h"
#include "registry/ListText.h"

namespace protoreg::tool {

namespace {

using registry::SettingsFile;

// Loads the lists of the file at `path` as LoadTypes does, through the same
// code; a file that cannot be read is an error, and one that looks like no
// settings file gets a warning.
void LoadForReading(const Invocation& call, const std::string& path, CMultiUser& user) {
    SettingsFile file = OpenToRead(call, path);
    // The read status is checked before Load, so that a missing or unreadable file is reported as
    // such; a failure of Load itself is reported after it.
    CheckReadable(path, file);
    if (!file.Load(user, SettingsFile::Scope::Whole)) {
        FailRead(path, file.File().Problem());
    }
    // Either sign is enough to pass for a settings file. Without both, the command still goes on
    // and answers from what was loaded.
    if (!file.HasGeneral() && file.Context().extraTypes.empty()) {
        WarnOn(path, "no section \"General\" and no \"ExtraKeys\" types: is this a settings file?");
    }
}

// The text in front of each line of plain output: the file's name where
// there are several files.
std::string LinePrefix(const Invocation& call, const std::string& path) {
    // `many` is also set by --files-from, so a list that holds a single name still gets the
    // prefix, and the form of the output does not depend on the list's length.
    return call.many ? Shown(path) + ": " : std::string();
}

}  // namespace

SettingsFile OpenToRead(const Invocation& call, const std::string& path) {
    if (call.ReadsStreams()) {
        std::string bytes;
        std::string problem;
        switch (ReadStream(path, bytes, problem)) {
            case StreamRead::Read:
                return SettingsFile::OfBytes(bytes);
            case StreamRead::Failed:
                // The cause word hangs on the exact text of the problem: if ReadStream words it
                // differently, JSON readers get "unreadable" instead of "not-regular".
                FailFile(problem == "not a regular file" ? "not-regular" : "unreadable",
                         Shown(path) + ": " + problem);
            // A path that is no stream is opened below like any other file.
            case StreamRead::NotAStream:
                break;
        }
    }
    return SettingsFile::OpenForLoad(path.c_str());
}

void CheckReadable(const std::string& path, const SettingsFile& file) {
    // Only Ok lets the caller go on to load; there is no default, so that a compiler can point out
    // a status added later.
    switch (file.File().status()) {
        case registry::ReadStatus::Missing:
        case registry::ReadStatus::Unreadable:
            FailRead(path, file.File().Problem());
        case registry::ReadStatus::Ok:
            break;
    }
}

FileTask PrepareShow(Invocation& call) {
    return [&call](const std::string& path, FileReport& report) {
        CMultiUser user;
        LoadForReading(call, path, user);
        if (call.Has(kJson)) {
            JsonLine line(path);
            for (const ListName& list : AllLists()) {
                // The stored entry holds a pointer to a member of CMultiUser, and .* picks that
                // list out of the `user` just loaded.
                line.Add(list.name, user.*list.stored.list);
            }
            report.out = line.Text();
            return;
        }
        const std::string prefix = LinePrefix(call, path);
        std::ostringstream out;
        for (const ListName& list : AllLists()) {
            const CStringArray& names = user.*list.stored.list;
            const std::string label =
                std::string(list.name) + " (" + std::to_string(names.size()) + "):";
            // Pads the label to 16 columns: 11 characters get 5 spaces. A label of 16 or more gets
            // one space, as the unsigned subtraction would otherwise wrap round to a huge count.
            out << prefix << label << std::string(label.size() < 16 ? 16 - label.size() : 1, ' ')
                << Shown(registry::RenderListText(names)) << '\n';
        }
        report.out = out.str();
    };
}

FileTask PrepareCheck(Invocation& call) {
    return [&call](const std::string& path, FileReport& report) {
        CMultiUser user;
        LoadForReading(call, path, user);
        const std::string& type = call.operands[0];
        // IsInTypes needs somewhere to put this second result; the answer here does not use it.
        int hidden = 0;
        const bool known = user.IsInTypes(type, hidden) == 1;
        const bool active = user.IsActiveType(type) == 1;
        const bool generate = user.IsGenerateType(type) == 1;
        const auto yes = [](bool answer) { return answer ? "yes" : "no"; };
        if (call.Has(kJson)) {
            report.out = JsonLine(path)
                             .Add("type", type)
                             .Add("known", known)
                             .Add("active", active)
                             .Add("generate", generate)
                             .Text();
        } else if (!call.Has(kQuiet) && !call.Has(kListFiles)) {
            const std::string prefix = LinePrefix(call, path);
            report.out = prefix + "known:    " + yes(known) + '\n' + prefix +
                         "active:   " + yes(active) + '\n' + prefix + "generate: " + yes(generate) +
                         '\n';
        }
        // CheckInvocation has already refused --active together with --generate, so the order of
        // these tests decides nothing. With neither option, the question is whether the type is
        // known.
        const bool answer = call.Has(kActive) ? active : call.Has(kGenerate) ? generate : known;
        // With -q or -l no text is made above, and the status alone carries the answer.
        report.status = answer ? kSuccess : kNegative;
        if (!answer) {
            // Folding the file's names takes time, so it is done only after a "no". The note can
            // help when "abc" is asked for and the file has "ABC"; it leaves the status as it is.
            const CaseVariants variants(user);
            if (const std::string* other = variants.OtherCase(type)) {
                NoteOn(path, OtherCaseNote(*other));
            }
        }
    };
}

FileTask PrepareGet(Invocation& call) {
    // Looked up once, outside the task, so that an unknown list name is a usage error before any
    // file is read. The task refers to the entry that ListNamed returned, not to a copy.
    const ListName& list = ListNamed(call.operands[0], call.command->name);
    return [&call, &list](const std::string& path, FileReport& report) {
        CMultiUser user;
        LoadForReading(call, path, user);
        const CStringArray& names = user.*list.stored.list;
        if (call.Has(kJson)) {
            report.out = JsonLine(path).Add("list", list.name).Add("names", names).Text();
            return;
        }
        const std::string prefix = LinePrefix(call, path);
        const char end = call.Has(kNull) ? '\0' : '\n';
        // Exact bytes for a program that reads them (a pipe, a file, -z);
        // shown as messages show names where a terminal would act on them.
        const bool shown = !call.Has(kNull) && OutputIsTerminal();
        // An empty list gives empty output. The prefix stands before each name, also with -z,
        // where NUL takes the place of the line break.
        for (const std::string& name : names) {
            report.out += prefix;
            report.out += shown ? Shown(name) : name;
            report.out += end;
        }
    };
}

}  // namespace protoreg::tool
