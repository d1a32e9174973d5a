/*
 * Runs one edit that replaces or removes a whole settings file, as a loop of open, read, decide
 * and write. Each pass works on a SettingsFile of its own, so an attempt that lost to another
 * program starts again from fresh content and a fresh decision. After a write the file is compared
 * with the bytes it ought to hold, and that comparison, together with the write's own result,
 * picks the kind of outcome.
 */
#include "registry/SettingsRewrite.h"

#include <string_view>
#include <utility>

namespace protoreg::registry {

namespace {

using Kind = EditOutcome::Kind;
using platform::FileSnapshot;
using platform::ReadStatus;

constexpr int kAttempts = 5;

EditOutcome Ended(Kind kind, platform::FileProblem problem = {}) {
    EditOutcome outcome;
    outcome.kind = kind;
    outcome.problem = std::move(problem);
    return outcome;
}

}  // namespace

EditOutcome RewriteSettings(const char* path, const EditOptions& options,
                            const RewriteHooks& hooks) {
    platform::FileProblem changing;
    // The lock wait applies to each open: with 1000 ms, five attempts may wait 5000 ms in all. The
    // opened and decide hooks run again on each attempt, so they must not build on what an earlier
    // one saw.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        SettingsFile file =
            SettingsFile::OpenForEdit(path, options.lockWaitMilliseconds, options.locks);
        if (hooks.opened) {
            hooks.opened(file);
        }
        profile::ProfileFile& profile = file.File();
        const bool exists = profile.status() == ReadStatus::Ok;
        // A missing file passes this test and still reaches decide, which may have it created.
        if (profile.status() == ReadStatus::Unreadable || (exists && !profile.ReadAll())) {
            return Ended(Kind::Unreadable, profile.Problem());
        }
        const Rewrite rewrite = hooks.decide(file);
        // Tested before the preview, so a preview with nothing to write also ends as Unchanged.
        if (rewrite.kind == Rewrite::Kind::Keep) {
            return Ended(Kind::Unchanged);
        }
        if (options.preview) {
            EditOutcome outcome = Ended(Kind::Previewed);
            if (!exists && rewrite.kind == Rewrite::Kind::Bytes) {
                // A file to be made where none may be made fails as the
                // creation would.
                outcome.problem = profile.CreateProblem();
                outcome.kind = outcome.problem ? Kind::NotSaved : Kind::Previewed;
            }
            return outcome;
        }
        // Copied before the write, because a failed write is judged by whether the file still
        // holds these bytes.
        const std::string old(exists ? profile.Bytes() : std::string_view());
        const bool done = rewrite.kind == Rewrite::Kind::Remove ? profile.Remove()
                                                                : profile.WriteBytes(rewrite.bytes);
        if (!done && profile.Outdated()) {
            changing = profile.Problem();
            continue;  // another program changed the file: start over
        }
        EditOutcome outcome;
        outcome.written = done;
        // Taken before HoldsNow, whose own failure is read from the same Problem() below.
        outcome.problem = done ? platform::FileProblem() : profile.Problem();
        if (rewrite.kind == Rewrite::Kind::Remove) {
            outcome.kind = done ? Kind::Saved : Kind::NotSaved;
        } else {
            const std::string_view expected =
                done ? std::string_view(rewrite.bytes) : std::string_view(old);
            switch (profile.HoldsNow(expected)) {
                case FileSnapshot::Check::Same:
                    outcome.kind = done ? Kind::Saved : Kind::NotSaved;
                    break;
                case FileSnapshot::Check::Unreadable:
                    outcome.kind = Kind::Unverified;
                    outcome.readBackProblem = profile.Problem();
                    break;
                case FileSnapshot::Check::Different:
                    // Damage is tested before absence, so a failed creation that left damage is
                    // reported as Damaged, not as NotSaved.
                    outcome.kind = done                      ? Kind::ChangedSince
                                   : outcome.problem.damaged ? Kind::Damaged
                                   : !exists                 ? Kind::NotSaved
                                                             : Kind::Differs;
                    break;
            }
        }
        if (outcome.kind == Kind::Saved && hooks.saved) {
            hooks.saved(file);
        }
        return outcome;
    }
    // The other fields keep what the last outdated attempt reported.
    changing.kind = platform::FileProblem::Kind::Changing;
    changing.error = platform::kKeptChanging;
    return Ended(Kind::KeptChanging, changing);
}

}  // namespace protoreg::registry
