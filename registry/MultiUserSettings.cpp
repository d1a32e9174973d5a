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
    // The object's own lists, saved as they are: nothing is loaded into it.
    // A save that cannot be made leaves the file as it was; by contract it
    // is silent.
    static_cast<void>(protoreg::registry::EditSettings(path, protoreg::registry::EditOptions(),
                                                       protoreg::registry::EditHooks(), *this));
}
