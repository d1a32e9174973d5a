// Loading and saving the four stored lists in the settings file.
#include <protoreg/MultiUser.h>

#include "registry/SettingsFile.h"

namespace {

using protoreg::registry::SettingsFile;

bool IsEmptyPath(const char* path) {
    return path == nullptr || *path == '\0';
}

}  // namespace

void CMultiUser::LoadTypes(const char* path) {
    if (IsEmptyPath(path)) {
        return;
    }
    SettingsFile file = SettingsFile::OpenForLoad(path);
    file.Load(*this);
}

void CMultiUser::SaveTypes(const char* path) {
    if (IsEmptyPath(path)) {
        return;
    }
    // Where another writer changes the file between this save's read and its
    // replace, nothing of that attempt is written, and the save starts over
    // from the file as it is then, a few times at most. A save that cannot
    // be made leaves the file as it was; by contract it is silent.
    constexpr int kAttempts = 5;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        SettingsFile file = SettingsFile::OpenForEdit(path);
        if (file.Write(file.PlanSave(*this)) || !file.File().Outdated()) {
            return;
        }
    }
}
