// Loading and saving the four stored lists in the settings file.
#include <protoreg/MultiUser.h>

#include <string>
#include <string_view>
#include <vector>

#include "profile/NoCase.h"
#include "profile/ProfileFile.h"
#include "profile/ProfileText.h"
#include "registry/ListText.h"
#include "registry/TypeList.h"

namespace {

using protoreg::profile::EqualsNoCase;
using protoreg::profile::ProfileEntry;
using protoreg::profile::ProfileFile;
using protoreg::profile::SectionLookup;

constexpr std::string_view kGeneral = "General";
constexpr std::string_view kExtraKeys = "ExtraKeys";
constexpr std::string_view kAdditionalTypes = "AdditionalTypes";
constexpr std::string_view kType = "Type";

// The four stored lists, in the order they are read and written, each under
// its key of "General". Every one is handled alike: a load empties the list
// and refills it only from a non-empty value (a missing key, or an empty
// value, leaves it empty for the fallbacks); a save writes the list's text,
// the empty text for an empty list.
struct StoredList {
    std::string_view key;
    CStringArray CMultiUser::*list;
};
constexpr StoredList kStoredLists[] = {
    {kAdditionalTypes, &CMultiUser::multiTypes},
    {"ActiveTypes", &CMultiUser::activeTypes},
    {"GenerateTypes", &CMultiUser::generateTypes},
    {"RecordedProtocols", &CMultiUser::recordedProtocols},
};
constexpr std::size_t kStoredCount = std::size(kStoredLists);
// "General" / "Type" is looked up after the four lists.
constexpr std::size_t kTypeIndex = kStoredCount;

bool IsEmptyPath(const char* path) {
    return path == nullptr || *path == '\0';
}

// In a "Multi" configuration that lists both "KXWeb" and "SapGui", the
// protocol once called KXWeb is known as "SAP_Web": its last entry in the
// multi list and its first in the active and generate lists are renamed.
void RenameKxWeb(CMultiUser& user) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t kxWeb = kNone;
    std::size_t sapGui = kNone;
    for (std::size_t i = 0; i < user.multiTypes.size(); ++i) {
        if (EqualsNoCase(user.multiTypes[i], "KXWeb")) {
            kxWeb = i;
        } else if (EqualsNoCase(user.multiTypes[i], "SapGui")) {
            sapGui = i;
        }
    }
    if (kxWeb == kNone || sapGui == kNone) {
        return;
    }
    const std::string sapWeb = "SAP_Web";
    user.multiTypes[kxWeb] = sapWeb;
    protoreg::ReplaceFirstNoCase(user.activeTypes, "KXWeb", sapWeb);
    protoreg::ReplaceFirstNoCase(user.generateTypes, "KXWeb", sapWeb);
}

// The lookups of one load, fed by one scan from the start of the file. The
// scan stops once "General" has been passed, unless its AdditionalTypes is
// empty and the first "ExtraKeys" has not been passed yet: only then may the
// fallback need it.
struct SettingsLookups {
    SectionLookup general{kGeneral,
                          {kStoredLists[0].key, kStoredLists[1].key, kStoredLists[2].key,
                           kStoredLists[3].key, kType}};
    SectionLookup extraKeys{kExtraKeys, {kAdditionalTypes}};

    bool MayNeedExtraKeys() const {
        const auto types = general.Value(0);
        return !types || types->empty();
    }
    bool Enough() const { return general.Done() && (extraKeys.Done() || !MayNeedExtraKeys()); }

    // Scans `file`; false when it could not be read on.
    bool Scan(ProfileFile& file) {
        return file.Scan({&general, &extraKeys}, [this] { return Enough(); });
    }
};

// Fills `list` from a non-empty value, converted to narrow text when the
// file's text is not; an empty or missing value leaves it empty.
bool FillFrom(const ProfileFile& file, std::optional<std::string_view> value, CStringArray& list) {
    if (!value || value->empty()) {
        return false;
    }
    std::string storage;
    protoreg::ParseListText(file.Narrow(*value, storage), list);
    return true;
}

}  // namespace

void CMultiUser::LoadTypes(const char* path) {
    if (IsEmptyPath(path)) {
        return;
    }
    for (const StoredList& stored : kStoredLists) {
        (this->*stored.list).clear();
    }

    ProfileFile file = ProfileFile::Open(path);
    SettingsLookups lookups;
    if (!lookups.Scan(file)) {
        return;  // a file that cannot be read loads as an empty one
    }
    // Only non-empty text reaches a list, and it always fills it; so a list
    // is empty here exactly when its key was missing or empty.
    for (std::size_t i = 0; i < kStoredCount; ++i) {
        FillFrom(file, lookups.general.Value(i), this->*kStoredLists[i].list);
    }
    if (multiTypes.empty() && FillFrom(file, lookups.extraKeys.Value(0), multiTypes)) {
        activeTypes = multiTypes;
    }
    if (generateTypes.empty()) {
        generateTypes = activeTypes;
    }
    std::string storage;
    const std::optional<std::string_view> type = lookups.general.Value(kTypeIndex);
    if (type && EqualsNoCase(file.Narrow(*type, storage), "Multi")) {
        RenameKxWeb(*this);
    }
}

void CMultiUser::SaveTypes(const char* path) {
    if (IsEmptyPath(path)) {
        return;
    }
    std::vector<ProfileEntry> entries;
    entries.reserve(kStoredCount);
    for (const StoredList& stored : kStoredLists) {
        entries.push_back({std::string(stored.key), protoreg::RenderListText(this->*stored.list)});
    }
    // A save that cannot be made leaves the file as it was; by contract it
    // is silent.
    static_cast<void>(protoreg::profile::WriteProfileValues(path, kGeneral, entries));
}
