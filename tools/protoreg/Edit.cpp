#include "Edit.h"

#include <algorithm>
#include <array>
#include <optional>

#include "Diff.h"
#include "FileErrors.h"
#include "Journal.h"
#include "Json.h"
#include "Messages.h"
#include "System.h"
#include "platform/NarrowText.h"
#include "registry/ListText.h"
#include "registry/SettingsEdit.h"
#include "registry/SettingsFile.h"
#include "registry/StoredLists.h"

namespace protoreg::tool {

namespace {

using profile::PlannedEdit;
using registry::EditOutcome;
using registry::Locks;
using registry::ReadStatus;
using registry::SettingsFile;

bool SameStored(const CMultiUser& lists, const registry::StoredValues& values) {
    for (std::size_t i = 0; i < registry::kStoredCount; ++i) {
        if (lists.*registry::kStoredLists[i].list != values[i]) {
            return false;
        }
    }
    return true;
}

// Right after the open: the file under the edit lock and the savers' lock,
// there unless --create may create it, and writable, or an error that says
// why not. `canCreate`: the steps put names in, so that --create is worth
// suggesting.
void CheckLockedAndWritable(const Invocation& call, const std::string& path,
                            const SettingsFile& file, bool canCreate) {
    const profile::ProfileFile& profile = file.File();
    if (profile.Busy()) {
        FailBusy(call, path, profile.Problem());
    }
    const bool missing = profile.status() == ReadStatus::Missing;
    if (missing && !call.Has(kCreate)) {
        if (!profile.Writable()) {
            // Not even a directory to make it in: the cause, not --create.
            FailRead(path, profile.Problem());
        }
        FailFile("missing", Shown(path) + ": no such file" +
                                (canCreate ? " (use --create to create it)" : ""));
    }
    if (missing && !profile.Writable()) {
        // No directory to create it in, or a link that may not be followed.
        FailRead(path, profile.Problem());
    }
    if (profile.status() == ReadStatus::Ok && !profile.Writable()) {
        FailFile("cannot-open", Shown(path) + ": cannot open it for writing: " +
                                    ProblemText(profile.WriteProblem()));
    }
}

// Right after the load: a file that holds no settings is edited only with
// --create (which adds "General").
void CheckSettings(const Invocation& call, const std::string& path, const SettingsFile& file,
                   bool canCreate) {
    if (file.File().status() == ReadStatus::Ok && !file.HasGeneral() &&
        file.Context().extraTypes.empty() && !call.Has(kCreate)) {
        FailFile("not-settings",
                 Shown(path) +
                     ": no section \"General\" and no \"ExtraKeys\" types: not a settings file?" +
                     (canCreate ? " (use --create to add the section)" : ""));
    }
}

// Which of the stored lists the steps emptied.
using EmptiedLists = std::array<bool, registry::kStoredCount>;

// Refuses a change that empties a list (`emptied`) which a load of the saved
// file refills (`loadsAs`, what a load of the planned file gives): the file
// cannot hold it.
void CheckRefill(const Invocation& call, const std::string& path, const EmptiedLists& emptied,
                 const CMultiUser& loadsAs, const registry::LoadContext& context) {
    const auto refilled = [&](std::size_t i) {
        return emptied[i] && !(loadsAs.*registry::kStoredLists[i].list).empty();
    };
    if (refilled(2)) {
        Fail(kUsage,
             Shown(path) +
                 ": this would empty the generate list, and a file with an empty generate list "
                 "reads as if every active type were marked for generation; mark another type "
                 "for generation first, or switch the types off",
             call.command->name, "refused");
    }
    if (refilled(0)) {
        Fail(kUsage,
             Shown(path) +
                 ": this would empty the multi list, and a file with an empty multi list takes "
                 "its types from \"ExtraKeys\" (" +
                 Shown(std::string(context.extraTypes)) +
                 "); add another type first, or edit \"ExtraKeys\"",
             call.command->name, "refused");
    }
}

// Refuses a plan the file cannot take: one it could not be read for, or a
// value it cannot hold.
void CheckPlan(const Invocation& call, const std::string& path, const SettingsFile& file,
               const CMultiUser& lists, const PlannedEdit& plan) {
    if (plan.status() == PlannedEdit::Status::Unreadable) {
        FailRead(path, file.File().Problem());
    }
    if (plan.status() != PlannedEdit::Status::Unstorable) {
        return;
    }
    const ListName& list = AllLists()[plan.RefusedEntry()];
    if (plan.Refused() == PlannedEdit::Refusal::LineBreak) {
        Fail(kUsage, Shown(path) + ": the " + list.name + " list cannot stand on one line",
             call.command->name, "unstorable");
    }
    // Name the first name that the file's encoding cannot hold.
    std::string name = registry::RenderListText(lists.*list.stored.list);
    for (const std::string& candidate : lists.*list.stored.list) {
        if (!platform::NarrowToUtf8(candidate)) {
            name = candidate;
            break;
        }
    }
    Fail(kUsage,
         "'" + Shown(name) + "' cannot be stored in " + Shown(path) + ", a " +
             (profile::IsUtf16(file.File().encoding()) ? "UTF-16" : "UTF-8") +
             " file: it has no form in the file's encoding",
         call.command->name, "unstorable");
}

}  // namespace

[[noreturn]] void FailBusy(const Invocation& call, const std::string& path,
                           const registry::FileProblem& problem) {
    FailFile("busy", Shown(path) + ": " + ProblemText(problem) + " (waited " +
                         std::to_string(call.waitSeconds) + " s; see --wait)");
}

// Ends the work on the file where the edit did not end as meant, in words
// true to what happened.
void FailUnlessDone(const std::string& path, const EditOutcome& outcome, bool existed) {
    const std::string file = Shown(path) + ": ";
    switch (outcome.kind) {
        case EditOutcome::Kind::Unchanged:
        case EditOutcome::Kind::Saved:
        case EditOutcome::Kind::Previewed:
            return;
        case EditOutcome::Kind::Unreadable:
            FailRead(path, outcome.problem);
        case EditOutcome::Kind::NotSaved:
            if (!existed) {
                FailFile("save-failed", file + "cannot create it: " + ProblemText(outcome.problem) +
                                            "; no file was made");
            }
            FailFile("save-failed", file + "the changes could not be saved: " +
                                        ProblemText(outcome.problem) + "; the file is as it was");
        case EditOutcome::Kind::Unverified:
            FailFile("unverified",
                     file +
                         (outcome.written
                              ? "the changes were saved, but reading the file back to check "
                                "them failed: "
                              : "the changes could not be saved (" + ProblemText(outcome.problem) +
                                    "), and reading the file back to check it failed: ") +
                         ProblemText(outcome.readBackProblem) + "; check it");
        case EditOutcome::Kind::Damaged:
            FailFile("save-damaged",
                     file + "the save failed part-way (" + ProblemText(outcome.problem) +
                         ") and the old contents could not all be put back: the file may hold "
                         "part of the new contents; check it");
        case EditOutcome::Kind::ChangedSince:
            // The save took; what the read-back found is another writer's
            // work since, which this edit did not wait for (it takes no lock).
            FailFile("save-mismatch", file +
                                          "the changes were saved, but the file was changed again "
                                          "before they could be checked (another program writes "
                                          "it); check it");
        case EditOutcome::Kind::Differs:
            FailFile("save-mismatch",
                     file + "the changes could not be saved (" + ProblemText(outcome.problem) +
                         "), and the file no longer holds what the edit read (another program "
                         "changed it meanwhile); check it");
        case EditOutcome::Kind::KeptChanging:
            FailFile("moved", file + ProblemText(outcome.problem) +
                                  " while it was edited; nothing was written (try again)");
    }
}

void EditFile(const Invocation& call, const std::string& path, const Steps& steps,
              FileReport& report) {
    if (path == "-" && call.ReadsStreams()) {
        Fail(kUsage,
             "standard input cannot be edited: an edit needs a regular file (a file named - is "
             "./-)",
             call.command->name, "not-regular");
    }
    // Only steps that put names in make a file worth creating: switching
    // off or removing finds nothing to do in a file that has no lists.
    const bool canCreate = std::any_of(steps.begin(), steps.end(), [](const Step& step) {
        return step.verb == Verb::Enable || step.verb == Verb::Generate || step.verb == Verb::Add ||
               step.verb == Verb::Set;
    });
    registry::EditOptions options;
    options.lockWaitMilliseconds = call.waitSeconds * 1000L;
    // A dry run takes every step the edit takes up to the write (the open
    // for writing, the locks, the link rules, the directory), so that it
    // fails where and as the edit would, and writes nothing.
    options.locks = Locks::EditAndSave;
    options.preview = call.Has(kDryRun);
    options.load = true;
    options.whole = true;
    options.verify = true;
    // What the attempt that ends the edit saw; an attempt that started over
    // leaves nothing behind.
    bool existed = false;
    registry::StoredValues before;
    EmptiedLists emptied{};
    const CMultiUser* changed = nullptr;
    bool changes = false;
    std::string diff;
    // For the journal: the file's bytes before and after, and the file the
    // save left.
    const bool journaled = call.journal != nullptr;
    std::optional<std::string> oldBytes;
    std::optional<std::string> newBytes;
    std::optional<platform::FileSnapshot::Identity> left;
    registry::EditHooks hooks;
    hooks.opened = [&](SettingsFile& file) {
        CheckLockedAndWritable(call, path, file, canCreate);
        existed = file.File().status() == ReadStatus::Ok;
    };
    hooks.loaded = [&](SettingsFile& file, const CMultiUser&) {
        CheckSettings(call, path, file, canCreate);
    };
    hooks.change = [&](SettingsFile& file, CMultiUser& lists) {
        before = registry::StoredOf(lists);
        changed = &lists;
        ApplySteps(steps, lists, path);
        for (std::size_t i = 0; i < registry::kStoredCount; ++i) {
            emptied[i] = !before[i].empty() && (lists.*registry::kStoredLists[i].list).empty();
        }
        // The file is written as a load will read it, so that no load rule
        // changes what the edit saved: an empty generate list is written as
        // the copy of the active list that a load would make of it.
        registry::ApplyLoadRules(lists, file.Context());
        // Nothing to do where the steps leave the lists as loaded: the file
        // stays as it is, even where a save would write what the load made
        // of it. A file with no settings yet gets its section (--create); an
        // emptied list goes on to be refused where a load refills it.
        const bool settingsFile = file.HasGeneral() || !file.Context().extraTypes.empty();
        const bool anyEmptied = std::find(emptied.begin(), emptied.end(), true) != emptied.end();
        return !settingsFile || anyEmptied || !SameStored(lists, before);
    };
    hooks.planned = [&](SettingsFile& file, const PlannedEdit& plan, const CMultiUser& loadsAs) {
        CheckRefill(call, path, emptied, loadsAs, file.Context());
        CheckPlan(call, path, file, *changed, plan);
        changes = plan.status() == PlannedEdit::Status::Changed;
        diff.clear();
        if (call.Has(kDryRun) || call.Has(kDiff)) {
            diff = UnifiedDiff(file.File().Text(), plan.NewText(), Shown(path));
        }
        if (journaled && changes) {
            oldBytes.reset();
            if (file.File().status() == ReadStatus::Ok) {
                oldBytes = std::string(file.File().Bytes());
            }
            newBytes = file.File().NewBytes(plan);
        }
    };
    hooks.saved = [&](SettingsFile& file) {
        platform::FileSnapshot::Identity identity;
        left.reset();
        if (journaled && file.File().IdentityNow(identity)) {
            left = identity;
        }
    };
    CMultiUser unused;
    const EditOutcome outcome = registry::EditSettings(path.c_str(), options, hooks, unused);
    FailUnlessDone(path, outcome, existed);
    report.changed = outcome.kind != EditOutcome::Kind::Unchanged && changes;
    if (journaled && report.changed && outcome.kind == EditOutcome::Kind::Saved && newBytes) {
        std::optional<std::string_view> was;
        if (oldBytes) {
            was = *oldBytes;
        }
        report.journal = JournalLine(EntryOf(path, was, std::string_view(*newBytes), left));
    }
    if (call.Has(kJson)) {
        JsonLine line(path);
        line.Add("changed", report.changed);
        for (std::size_t i = 0; i < registry::kStoredCount; ++i) {
            line.Add(AllLists()[i].name, outcome.loadsAs[i]);
        }
        if (call.Has(kDryRun) || call.Has(kDiff)) {
            line.Add("diff", outcome.kind == EditOutcome::Kind::Unchanged ? std::string() : diff);
        }
        report.out = line.Text();
    } else {
        report.out = outcome.kind == EditOutcome::Kind::Unchanged ? std::string() : std::move(diff);
    }
}

}  // namespace protoreg::tool
