// Loading and saving the four stored lists in the settings file.
#include <protoreg/MultiUser.h>

#include "registry/SettingsEdit.h"
#include "registry/SettingsFile.h"

namespace {

using protoreg::registry::SettingsFile;

bool IsEmptyPath(const char* path) {
    return path == nullptr || *path == '\0';
}

}  // namespace

// Each call leaves its outcome where the system's own calls leave theirs
// (errno; on Windows the last error), set last, once everything the call
// opened is closed: 0 where it did what was asked, else the cause.

void CMultiUser::LoadTypes(const char* path) {
    if (IsEmptyPath(path)) {
        protoreg::platform::SetLastOutcome(protoreg::platform::kNoPath);
        return;
    }
    int outcome = 0;
    {
        SettingsFile file = SettingsFile::OpenForLoad(path);
        const bool loaded = file.Load(*this);
        if (!loaded || file.File().status() != protoreg::platform::ReadStatus::Ok) {
            outcome = protoreg::registry::ProblemError(file.File().Problem());
        }
    }
    protoreg::platform::SetLastOutcome(outcome);
}

void CMultiUser::SaveTypes(const char* path) {
    if (IsEmptyPath(path)) {
        protoreg::platform::SetLastOutcome(protoreg::platform::kNoPath);
        return;
    }
    // The object's own lists, saved as they are: nothing is loaded into it.
    // A save that cannot be made leaves the file as it was.
    const int outcome = protoreg::registry::OutcomeError(protoreg::registry::EditSettings(
        path, protoreg::registry::EditOptions(), protoreg::registry::EditHooks(), *this));
    protoreg::platform::SetLastOutcome(outcome);
}
