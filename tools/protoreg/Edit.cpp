#include "Edit.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <string_view>

#include "Diff.h"
#include "Messages.h"
#include "System.h"
#include "platform/EditLock.h"
#include "platform/NarrowText.h"
#include "registry/ListText.h"
#include "registry/SettingsFile.h"

namespace protoreg::tool {

namespace {

using platform::EditLock;
using platform::ReadStatus;
using profile::PlannedEdit;
using registry::SettingsFile;

// Copies the four stored lists of `from` into `to`.
void CopyStored(const CMultiUser& from, CMultiUser& to) {
    for (const ListName& list : AllLists()) {
        to.*list.stored.list = from.*list.stored.list;
    }
}

[[noreturn]] void FailBusy(const Invocation& call) {
    Fail(kFileError, call.Path() + ": the file is being edited by another process (waited " +
                         std::to_string(call.waitSeconds) + " s; see --wait)");
}

// Step 2: the lock, or an error that says why there is none.
EditLock TakeLock(const Invocation& call) {
    const std::string& path = call.Path();
    EditLock lock =
        EditLock::Acquire(path.c_str(), std::chrono::seconds(call.waitSeconds), call.Has(kCreate));
    switch (lock.outcome()) {
        case EditLock::Outcome::Locked:
            break;
        case EditLock::Outcome::Missing:
            Fail(kFileError, path + ": no such file (use --create to create it)");
        case EditLock::Outcome::Busy:
            FailBusy(call);
        case EditLock::Outcome::NotRegular:
            Fail(kFileError, path + ": not a regular file");
        case EditLock::Outcome::Failed:
            Fail(kFileError,
                 path + ": cannot open it for writing: " + OpenProblem(path, lock.error()));
    }
    return lock;
}

// Step 3: the file read whole and its lists loaded into `user`, through the
// library's load.
void LoadForEdit(const Invocation& call, SettingsFile& file, CMultiUser& user) {
    const std::string& path = call.Path();
    profile::ProfileFile& profile = file.File();
    if (profile.status() == ReadStatus::Missing && !call.Has(kCreate)) {
        Fail(kFileError, path + ": no such file (use --create to create it)");
    }
    if (profile.status() == ReadStatus::Unreadable || !profile.ReadAll() ||
        !file.Load(user, SettingsFile::Scope::Whole)) {
        Fail(kFileError, path + ": " + ReadProblem(path));
    }
    if (profile.status() == ReadStatus::Ok && !file.HasGeneral() &&
        file.Context().extraTypes.empty() && !call.Has(kCreate)) {
        Fail(kFileError, path +
                             ": no section \"General\" and no \"ExtraKeys\" types: not a settings "
                             "file? (use --create to add the section)");
    }
}

// Step 4: refuses a change that empties a list which a load of the saved
// file would refill, by the load's own rules: the file cannot hold it.
void CheckRefill(const Invocation& call, const CMultiUser& before, const CMultiUser& after,
                 const registry::LoadContext& context) {
    CMultiUser reread;
    CopyStored(after, reread);
    registry::ApplyLoadRules(reread, context);
    const auto refilled = [&](CStringArray CMultiUser::*list) {
        return !(before.*list).empty() && (after.*list).empty() && !(reread.*list).empty();
    };
    if (refilled(&CMultiUser::generateTypes)) {
        Fail(kUsage,
             "this would empty the generate list, and a file with an empty generate list reads "
             "as if every active type were marked for generation; mark another type for "
             "generation first, or switch the types off",
             call.command->name);
    }
    if (refilled(&CMultiUser::multiTypes)) {
        Fail(kUsage,
             "this would empty the multi list, and a file with an empty multi list takes its "
             "types from \"ExtraKeys\" (" +
                 std::string(context.extraTypes) +
                 "); add another type first, or edit \"ExtraKeys\"",
             call.command->name);
    }
}

bool IsUtf16(profile::ProfileEncoding encoding) {
    return encoding == profile::ProfileEncoding::Utf16Le ||
           encoding == profile::ProfileEncoding::Utf16Be;
}

// Step 5, first part: the save planned by the library; a value the file
// cannot hold is a usage error.
PlannedEdit PlanSave(const Invocation& call, SettingsFile& file, const CMultiUser& user) {
    PlannedEdit plan = file.PlanSave(user);
    const std::string& path = call.Path();
    if (plan.status() == PlannedEdit::Status::Unreadable) {
        Fail(kFileError, path + ": " + ReadProblem(path));
    }
    if (plan.status() == PlannedEdit::Status::Unstorable) {
        const ListName& list = AllLists()[plan.RefusedEntry()];
        if (plan.Refused() == PlannedEdit::Refusal::LineBreak) {
            Fail(kUsage, "the " + std::string(list.name) + " list cannot stand on one line",
                 call.command->name);
        }
        // Name the first name that the file's encoding cannot hold.
        std::string name = registry::RenderListText(user.*list.stored.list);
        for (const std::string& candidate : user.*list.stored.list) {
            if (!platform::NarrowToUtf8(candidate)) {
                name = candidate;
                break;
            }
        }
        Fail(kUsage,
             "'" + name + "' cannot be stored in " + path + ", a " +
                 (IsUtf16(file.File().encoding()) ? "UTF-16" : "UTF-8") +
                 " file: it has no form in the file's encoding",
             call.command->name);
    }
    return plan;
}

// Step 5, the save: writes the plan, then reads the whole file back and
// fails unless it is exactly what the plan meant to write.
void SaveAndVerify(const Invocation& call, SettingsFile& file, const PlannedEdit& plan,
                   bool created) {
    const std::string& path = call.Path();
    file.Write(plan);
    switch (file.File().CheckWrite(plan, path.c_str())) {
        case profile::ProfileFile::WriteCheck::AsPlanned:
            return;
        case profile::ProfileFile::WriteCheck::AsItWas:
            Fail(kFileError,
                 path + ": the changes could not be saved: " +
                     SaveProblem(path, file.File().status() == ReadStatus::Ok) +
                     (created ? "; the file is left empty" : "; the file is as it was"));
        case profile::ProfileFile::WriteCheck::Different:
            break;
    }
    Fail(kFileError, path +
                         ": after the save the file does not hold what the edit wrote (another "
                         "program may have changed it meanwhile); check it");
}

// After a save: says where a load of the saved lists gives other lists, as
// the load rules make it.
void WarnOfLoadRules(const Invocation& call, const CMultiUser& saved,
                     const registry::LoadContext& context) {
    CMultiUser reread;
    CopyStored(saved, reread);
    registry::ApplyLoadRules(reread, context);
    for (const ListName& list : AllLists()) {
        const CStringArray& names = reread.*list.stored.list;
        if (names != saved.*list.stored.list) {
            Warn(std::string("the ") + list.name + " list reads back as '" +
                 registry::RenderListText(names) + "', as the load rules say (see 'protoreg " +
                 call.command->name + " --help')");
        }
    }
}

}  // namespace

void CheckName(const std::string& name, const Command& command) {
    if (name.empty()) {
        Fail(kUsage, "a type name cannot be empty", command.name);
    }
    if (name.find_first_of(",\r\n") != std::string::npos) {
        Fail(kUsage,
             "type name '" + name +
                 "' holds a comma or a line break, which the list text cannot hold",
             command.name);
    }
    constexpr std::string_view kBlanks = " \t\v\f";
    if (kBlanks.find(name.front()) != std::string_view::npos ||
        kBlanks.find(name.back()) != std::string_view::npos) {
        Warn("type name '" + name + "' has blanks at an end; it is kept as given");
    }
}

void CheckListText(const std::string& text, const ListName& list, const Command& command) {
    if (text.empty()) {
        if (list.takesEmptyText) {
            return;
        }
        Fail(kUsage,
             std::string("the ") + list.name +
                 " list cannot be emptied: the library ignores empty text for it",
             command.name);
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        CheckName(text.substr(start, comma == std::string::npos ? comma : comma - start), command);
        if (comma == std::string::npos) {
            return;
        }
        start = comma + 1;
    }
}

int RunEdit(const Invocation& call, const std::function<void(CMultiUser&)>& change) {
    std::optional<EditLock> lock;
    if (!call.Has(kDryRun)) {
        lock.emplace(TakeLock(call));
    }
    SettingsFile file = SettingsFile::OpenForEdit(call.Path().c_str(), call.waitSeconds * 1000L);
    if (file.File().Busy()) {
        FailBusy(call);
    }
    if (lock && !file.File().WriteUnder(*lock)) {
        Fail(kFileError, call.Path() +
                             ": the path was given to another file while the edit started; "
                             "nothing was written (try again)");
    }
    CMultiUser user;
    LoadForEdit(call, file, user);
    CMultiUser before;
    CopyStored(user, before);
    change(user);
    CheckRefill(call, before, user, file.Context());
    const PlannedEdit plan = PlanSave(call, file, user);
    if (call.Has(kDryRun)) {
        std::cout << UnifiedDiff(file.File().Text(), plan.NewText(), call.Path());
        return kSuccess;
    }
    SaveAndVerify(call, file, plan, lock->Created());
    WarnOfLoadRules(call, user, file.Context());
    return kSuccess;
}

}  // namespace protoreg::tool
