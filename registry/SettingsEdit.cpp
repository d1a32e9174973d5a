#include "registry/SettingsEdit.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace protoreg::registry {

namespace {

using Kind = EditOutcome::Kind;
using platform::FileSnapshot;
using profile::PlannedEdit;
using profile::ProfileFile;

// How often an edit starts over where another program keeps changing the
// file between its read and its write.
constexpr int kAttempts = 5;

// Loads into `lists` what a load of the file that `plan` makes of `file`
// gives, for a file read whole; nothing where the plan cannot be written.
void LoadOfPlan(const SettingsFile& file, const PlannedEdit& plan, CMultiUser& lists) {
    const std::optional<std::string> bytes = file.File().NewBytes(plan);
    if (bytes) {
        SettingsFile planned = SettingsFile::OfBytes(*bytes);
        planned.Load(lists, SettingsFile::Scope::Whole);
    }
}

// The problem of a plan with a value the file cannot hold.
platform::FileProblem UnstorableProblem(const PlannedEdit& plan) {
    platform::FileProblem problem;
    problem.kind = platform::FileProblem::Kind::System;
    problem.error = plan.Refused() == PlannedEdit::Refusal::LineBreak ? platform::kLineBreak
                                                                      : platform::kNoEncoding;
    return problem;
}

EditOutcome Ended(Kind kind, platform::FileProblem problem = {}) {
    EditOutcome outcome;
    outcome.kind = kind;
    outcome.problem = std::move(problem);
    return outcome;
}

// A save of lists that a small file holds already writes nothing, whoever
// else is saving it meanwhile: its outcome is what the file holds. That is
// found by a read alone, as a load reads, before anything is opened for
// writing or locked; a larger file is left to the save, whose own read
// finds it too, so that a save that changes something never reads it
// twice where that costs. Like the save, the read opens nothing but a
// regular file: a FIFO's writer is not let through by a save.
constexpr std::uint64_t kLookFirstBytes = 64 * 1024;

bool HoldsAlready(const char* path, const CMultiUser& lists) {
    SettingsFile look = SettingsFile::LookAt(path, kLookFirstBytes);
    return look.File().status() == platform::ReadStatus::Ok &&
           look.PlanSave(lists).status() == PlannedEdit::Status::Unchanged;
}

}  // namespace

EditOutcome EditSettings(const char* path, const EditOptions& options, const EditHooks& hooks,
                         CMultiUser& lists) {
    if (!options.load && !options.preview && !hooks.change && HoldsAlready(path, lists)) {
        return Ended(Kind::Unchanged);
    }
    platform::FileProblem changing;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        SettingsFile file =
            SettingsFile::OpenForEdit(path, options.lockWaitMilliseconds, options.locks);
        if (hooks.opened) {
            hooks.opened(file);
        }
        ProfileFile& profile = file.File();
        CMultiUser loaded;
        if (options.load) {
            const bool read = profile.status() != platform::ReadStatus::Unreadable &&
                              (!options.whole || profile.ReadAll()) &&
                              file.Load(loaded, SettingsFile::Scope::Whole);
            if (!read) {
                return Ended(Kind::Unreadable, profile.Problem());
            }
            if (hooks.loaded) {
                hooks.loaded(file, loaded);
            }
        }
        CMultiUser& changed = options.load ? loaded : lists;
        if (hooks.change && !hooks.change(file, changed)) {
            EditOutcome outcome = Ended(Kind::Unchanged);
            outcome.loadsAs = StoredOf(loaded);
            return outcome;
        }
        const PlannedEdit plan = file.PlanSave(changed);
        CMultiUser loadsAs;
        if (options.whole) {
            LoadOfPlan(file, plan, loadsAs);
        }
        if (hooks.planned) {
            hooks.planned(file, plan, loadsAs);
        }
        EditOutcome outcome;
        outcome.loadsAs = StoredOf(loadsAs);
        if (options.preview || options.locks == FileSnapshot::Locks::None) {
            // A file to be made where none may be made: the creation would
            // fail, and so does its preview, for the same reason.
            outcome.problem = plan.status() == PlannedEdit::Status::Changed
                                  ? profile.CreateProblem()
                                  : platform::FileProblem();
            outcome.kind = outcome.problem ? Kind::NotSaved : Kind::Previewed;
            return outcome;
        }
        if (plan.status() == PlannedEdit::Status::Unchanged) {
            outcome.kind = Kind::Unchanged;
            return outcome;
        }
        const bool written = file.Write(plan);
        if (!written && profile.Outdated()) {
            changing = profile.Problem();
            continue;  // another program changed the file: start over
        }
        // Why the write failed, before the read-back can change it.
        outcome.problem = plan.status() == PlannedEdit::Status::Unstorable ? UnstorableProblem(plan)
                                                                           : profile.Problem();
        outcome.written = written;
        if (!options.verify) {
            outcome.kind = written ? Kind::Saved : Kind::NotSaved;
            if (written && hooks.saved) {
                hooks.saved(file);
            }
            return outcome;
        }
        switch (profile.CheckWrite(plan, written)) {
            case ProfileFile::WriteCheck::AsPlanned:
                outcome.kind = Kind::Saved;
                if (hooks.saved) {
                    hooks.saved(file);
                }
                break;
            case ProfileFile::WriteCheck::AsItWas:
                outcome.kind = Kind::NotSaved;
                break;
            case ProfileFile::WriteCheck::Unreadable:
                outcome.kind = Kind::Unverified;
                outcome.readBackProblem = profile.Problem();
                break;
            case ProfileFile::WriteCheck::Different:
                outcome.kind = written                   ? Kind::ChangedSince
                               : outcome.problem.damaged ? Kind::Damaged
                                                         : Kind::Differs;
                break;
        }
        return outcome;
    }
    changing.kind = platform::FileProblem::Kind::Changing;
    changing.error = platform::kKeptChanging;
    return Ended(Kind::KeptChanging, changing);
}

int OutcomeError(const EditOutcome& outcome) {
    switch (outcome.kind) {
        case Kind::Unchanged:
        case Kind::Saved:
        case Kind::Previewed:
            return 0;
        case Kind::Unverified:
            return ProblemError(outcome.written ? outcome.readBackProblem : outcome.problem);
        default:
            break;
    }
    return ProblemError(outcome.problem);
}

int ProblemError(const platform::FileProblem& problem) {
    switch (problem.kind) {
        case platform::FileProblem::Kind::None:
            return platform::kUnknownFailure;
        case platform::FileProblem::Kind::Busy:
            return platform::kBusy;
        case platform::FileProblem::Kind::Changing:
            return platform::kKeptChanging;
        case platform::FileProblem::Kind::TooLarge:
            return platform::kFileTooLarge;
        default:
            break;
    }
    return problem.error != 0 ? problem.error : platform::kUnknownFailure;
}

}  // namespace protoreg::registry
