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
    SettingsFile file = SettingsFile::OpenForEdit(path);
    // A save that cannot be made leaves the file as it was; by contract it
    // is silent.
    static_cast<void>(file.Write(file.PlanSave(*this)));
}
