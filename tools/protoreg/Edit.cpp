#include "Edit.h"

#include <chrono>
#include <optional>

#include "Diff.h"
#include "FileErrors.h"
#include "Json.h"
#include "Messages.h"
#include "System.h"
#include "platform/NarrowText.h"
#include "registry/ListText.h"
#include "registry/SettingsFile.h"

namespace protoreg::tool {

namespace {

using platform::FileSnapshot;
using platform::ReadStatus;
using profile::PlannedEdit;
using registry::SettingsFile;

// Copies the four stored lists of `from` into `to`.
void CopyStored(const CMultiUser& from, CMultiUser& to) {
    for (const ListName& list : AllLists()) {
        to.*list.stored.list = from.*list.stored.list;
    }
}

bool SameStored(const CMultiUser& a, const CMultiUser& b) {
    for (const ListName& list : AllLists()) {
        if (a.*list.stored.list != b.*list.stored.list) {
            return false;
        }
    }
    return true;
}

// Puts into `reread` the lists a load of the saved `user` gives: each list
// as its stored text reads back (the empty text is no list at all, where the
// recorded list's text setter would make it one empty name; empty names at
// the head of a list leave no trace in the text), then the load rules.
void ReadBack(const CMultiUser& user, const registry::LoadContext& context, CMultiUser& reread) {
    for (const registry::StoredList& stored : registry::kStoredLists) {
        const std::string text = registry::RenderListText(user.*stored.list);
        CStringArray& list = reread.*stored.list;
        list.clear();
        if (!text.empty()) {
            registry::ParseListText(text, list);
        }
    }
    registry::ApplyLoadRules(reread, context);
}

[[noreturn]] void FailBusy(const Invocation& call, const std::string& path,
                           const platform::FileProblem& problem) {
    FailFile("busy", Shown(path) + ": " + ProblemText(problem) + " (waited " +
                         std::to_string(call.waitSeconds) + " s; see --wait)");
}

[[noreturn]] void FailMissing(const std::string& path) {
    FailFile("missing", Shown(path) + ": no such file (use --create to create it)");
}

// Step 1: the file resolved once and opened, under the edit lock and the
// savers' lock (a preview takes none), or an error that says why not.
void CheckLockedAndWritable(const Invocation& call, const std::string& path,
                            const SettingsFile& file) {
    const profile::ProfileFile& profile = file.File();
    if (profile.Busy()) {
        FailBusy(call, path, profile.Problem());
    }
    const bool missing = profile.status() == ReadStatus::Missing;
    if (missing && call.Has(kCreate) && !profile.Writable() && !call.Has(kDryRun)) {
        // No directory to create it in, or a link that may not be followed.
        FailRead(path, profile.Problem());
    }
    if (profile.status() == ReadStatus::Ok && !profile.Writable() && !call.Has(kDryRun)) {
        FailFile("cannot-open", Shown(path) + ": cannot open it for writing: " +
                                    ProblemText(profile.WriteProblem()));
    }
}

// Step 2: the file read whole and its lists loaded into `user`, through the
// library's load.
void LoadForEdit(const Invocation& call, const std::string& path, SettingsFile& file,
                 CMultiUser& user) {
    profile::ProfileFile& profile = file.File();
    if (profile.status() == ReadStatus::Missing && !call.Has(kCreate)) {
        FailMissing(path);
    }
    if (profile.status() == ReadStatus::Unreadable || !profile.ReadAll() ||
        !file.Load(user, SettingsFile::Scope::Whole)) {
        FailRead(path, profile.Problem());
    }
    if (profile.status() == ReadStatus::Ok && !file.HasGeneral() &&
        file.Context().extraTypes.empty() && !call.Has(kCreate)) {
        FailFile("not-settings", Shown(path) +
                                     ": no section \"General\" and no \"ExtraKeys\" types: not a "
                                     "settings file? (use --create to add the section)");
    }
}

// Step 4: refuses a change that empties a list which a load of the saved
// file would refill, by the load's own rules: the file cannot hold it.
void CheckRefill(const Invocation& call, const std::string& path, const CMultiUser& before,
                 const CMultiUser& after, const registry::LoadContext& context) {
    CMultiUser reread;
    ReadBack(after, context, reread);
    const auto refilled = [&](CStringArray CMultiUser::*list) {
        return !(before.*list).empty() && (after.*list).empty() && !(reread.*list).empty();
    };
    if (refilled(&CMultiUser::generateTypes)) {
        Fail(kUsage,
             Shown(path) +
                 ": this would empty the generate list, and a file with an empty generate list "
                 "reads as if every active type were marked for generation; mark another type "
                 "for generation first, or switch the types off",
             call.command->name, "refused");
    }
    if (refilled(&CMultiUser::multiTypes)) {
        Fail(kUsage,
             Shown(path) +
                 ": this would empty the multi list, and a file with an empty multi list takes "
                 "its types from \"ExtraKeys\" (" +
                 Shown(std::string(context.extraTypes)) +
                 "); add another type first, or edit \"ExtraKeys\"",
             call.command->name, "refused");
    }
}

bool IsUtf16(profile::ProfileEncoding encoding) {
    return encoding == profile::ProfileEncoding::Utf16Le ||
           encoding == profile::ProfileEncoding::Utf16Be;
}

// Step 5, first part: the save planned by the library; a value the file
// cannot hold is refused.
PlannedEdit PlanSave(const Invocation& call, const std::string& path, SettingsFile& file,
                     const CMultiUser& user) {
    PlannedEdit plan = file.PlanSave(user);
    if (plan.status() == PlannedEdit::Status::Unreadable) {
        FailRead(path, file.File().Problem());
    }
    if (plan.status() == PlannedEdit::Status::Unstorable) {
        const ListName& list = AllLists()[plan.RefusedEntry()];
        if (plan.Refused() == PlannedEdit::Refusal::LineBreak) {
            Fail(kUsage, Shown(path) + ": the " + list.name + " list cannot stand on one line",
                 call.command->name, "unstorable");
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
             "'" + Shown(name) + "' cannot be stored in " + Shown(path) + ", a " +
                 (IsUtf16(file.File().encoding()) ? "UTF-16" : "UTF-8") +
                 " file: it has no form in the file's encoding",
             call.command->name, "unstorable");
    }
    return plan;
}

// Step 5, the save: writes the plan, then reads the whole file back and
// fails unless it is exactly what the plan meant to write. Returns false,
// with nothing written, where another program changed the file after the
// read (or created it): the edit is to start over.
bool SaveAndVerify(const std::string& path, SettingsFile& file, const PlannedEdit& plan) {
    profile::ProfileFile& profile = file.File();
    const bool written = file.Write(plan);
    if (!written && profile.Outdated()) {
        return false;
    }
    // Why the write failed, before the read-back can change it.
    const platform::FileProblem failure = profile.Problem();
    switch (profile.CheckWrite(plan, written)) {
        case profile::ProfileFile::WriteCheck::AsPlanned:
            return true;
        case profile::ProfileFile::WriteCheck::AsItWas:
            if (profile.status() == ReadStatus::Missing) {
                FailFile("save-failed", Shown(path) + ": cannot create it: " +
                                            ProblemText(failure) + "; no file was made");
            }
            FailFile("save-failed", Shown(path) + ": the changes could not be saved: " +
                                        ProblemText(failure) + "; the file is as it was");
        case profile::ProfileFile::WriteCheck::Unreadable:
            FailFile("unverified",
                     Shown(path) + ": " +
                         (written ? "the changes were saved, but reading the file back to check "
                                    "them failed: "
                                  : "the changes could not be saved (" + ProblemText(failure) +
                                        "), and reading the file back to check it failed: ") +
                         ProblemText(profile.Problem()) + "; check it");
        case profile::ProfileFile::WriteCheck::Different:
            break;
    }
    if (!written && failure.damaged) {
        FailFile("save-damaged",
                 Shown(path) + ": the save failed part-way (" + ProblemText(failure) +
                     ") and the old contents could not all be put back: the file may hold part "
                     "of the new contents; check it");
    }
    if (written) {
        // The save took; what the read-back found is another writer's work
        // since, which this edit did not wait for (it takes no lock).
        FailFile("save-mismatch", Shown(path) +
                                      ": the changes were saved, but the file was changed again "
                                      "before they could be checked (another program writes "
                                      "it); check it");
    }
    FailFile("save-mismatch",
             Shown(path) + ": the changes could not be saved (" + ProblemText(failure) +
                 "), and the file no longer holds what the edit read (another program changed "
                 "it meanwhile); check it");
}

}  // namespace

void EditFile(const Invocation& call, const std::string& path, const Steps& steps,
              FileReport& report) {
    if (path == "-" && call.ReadsStreams()) {
        Fail(kUsage,
             "standard input cannot be edited: an edit needs a regular file (a file named - is "
             "./-)",
             call.command->name, "not-regular");
    }
    // Where another program changes the file between this edit's read and
    // its save (or creates it, for --create), nothing is written and the
    // edit starts over from the file as it is then, a few times at most.
    constexpr int kAttempts = 5;
    const FileSnapshot::Locks locks =
        call.Has(kDryRun) ? FileSnapshot::Locks::None : FileSnapshot::Locks::EditAndSave;
    CMultiUser after;
    std::string diff;
    for (int attempt = 1;; ++attempt) {
        SettingsFile file =
            SettingsFile::OpenForEdit(path.c_str(), call.waitSeconds * 1000L, locks);
        CheckLockedAndWritable(call, path, file);
        CMultiUser user;
        LoadForEdit(call, path, file, user);
        CMultiUser before;
        CopyStored(user, before);
        ApplySteps(steps, user, path);
        const bool settingsFile = file.HasGeneral() || !file.Context().extraTypes.empty();
        if (settingsFile && SameStored(before, user)) {
            // Nothing to do: the file stays as it is, even where a save would
            // write what the load made of it.
            CopyStored(user, after);
            break;
        }
        CheckRefill(call, path, before, user, file.Context());
        const PlannedEdit plan = PlanSave(call, path, file, user);
        const bool changes = plan.status() == PlannedEdit::Status::Changed;
        const bool preview = call.Has(kDryRun);
        // The diff of what this attempt writes (or, for a preview, would).
        std::string planned;
        if (preview || call.Has(kDiff)) {
            planned = UnifiedDiff(file.File().Text(), plan.NewText(), Shown(path));
        }
        if (changes && !preview && !SaveAndVerify(path, file, plan)) {
            if (attempt == kAttempts) {
                FailFile("moved", Shown(path) + ": " + ProblemText(file.File().Problem()) +
                                      " while it was edited; nothing was written (try again)");
            }
            continue;
        }
        // What the attempt that wrote did, never one that started over.
        report.changed = changes;
        diff = std::move(planned);
        ReadBack(user, file.Context(), after);
        break;
    }
    if (call.Has(kJson)) {
        JsonLine line(path);
        line.Add("changed", report.changed);
        for (const ListName& list : AllLists()) {
            line.Add(list.name, after.*list.stored.list);
        }
        if (call.Has(kDryRun) || call.Has(kDiff)) {
            line.Add("diff", diff);
        }
        report.out = line.Text();
    } else {
        report.out = std::move(diff);
    }
}

}  // namespace protoreg::tool
