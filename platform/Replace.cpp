#include "platform/Replace.h"

namespace protoreg::platform {

ReplaceOutcome ReplaceExisting(ReplaceSteps& steps, const Pieces& pieces) {
    if (!steps.StillAsRead()) {
        return ReplaceOutcome::Outdated();
    }
    if (const int error = steps.CheckNewSize(pieces)) {
        return ReplaceOutcome::Failure(error);
    }
    if (steps.HasOtherNames()) {
        return steps.RewriteInPlace(pieces);
    }
    switch (steps.WriteTemporary(pieces)) {
        case ReplaceSteps::Step::Done:
            break;
        case ReplaceSteps::Step::InPlace:
            return steps.RewriteInPlace(pieces);
        case ReplaceSteps::Step::Failed: {
            // A copy of the old file fails where another writer cut it short.
            const int error = steps.LastError();
            return steps.StillAsRead() ? ReplaceOutcome::Failure(error)
                                       : ReplaceOutcome::Outdated();
        }
    }
    steps.BeforeTakingName();
    // What was copied must still be what was read, and the name must still
    // be that file.
    if (!steps.StillAsRead()) {
        return ReplaceOutcome::Outdated();
    }
    bool changed = false;
    switch (steps.TakeName(changed)) {
        case ReplaceSteps::Step::Done:
            return ReplaceOutcome::Done();
        case ReplaceSteps::Step::InPlace:
            return steps.RewriteInPlace(pieces);
        case ReplaceSteps::Step::Failed:
            break;
    }
    return changed ? ReplaceOutcome::Outdated() : ReplaceOutcome::Failure(steps.LastError());
}

}  // namespace protoreg::platform
