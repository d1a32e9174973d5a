// Loading and saving the four stored lists in the settings file.
#include <protoreg/MultiUser.h>

#include <string>
#include <vector>

#include "platform/NoCase.h"
#include "platform/ProfileFile.h"
#include "registry/TypeList.h"

namespace {

using protoreg::platform::EqualsNoCase;
using protoreg::platform::ProfileEntry;
using protoreg::platform::ProfileFile;

constexpr const char* kGeneral = "General";
constexpr const char* kExtraKeys = "ExtraKeys";
constexpr const char* kAdditionalTypes = "AdditionalTypes";
constexpr const char* kActiveTypes = "ActiveTypes";
constexpr const char* kGenerateTypes = "GenerateTypes";
constexpr const char* kRecordedProtocols = "RecordedProtocols";
constexpr const char* kType = "Type";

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

}  // namespace

void CMultiUser::LoadTypes(const char* path) {
    if (IsEmptyPath(path)) {
        return;
    }
    multiTypes.clear();
    activeTypes.clear();
    generateTypes.clear();
    recordedProtocols.clear();

    const ProfileFile file = ProfileFile::Read(path);
    const auto read = [&file](const char* section, const char* key) {
        return file.Find(section, key).value_or(std::string());
    };
    // Each setter sees only non-empty text, which always fills its list; so
    // a list is empty here exactly when its key was missing or empty.
    if (std::string text = read(kGeneral, kAdditionalTypes); !text.empty()) {
        SetMultiTypes(std::move(text));
    }
    if (std::string text = read(kGeneral, kActiveTypes); !text.empty()) {
        SetActiveTypes(std::move(text));
    }
    if (std::string text = read(kGeneral, kGenerateTypes); !text.empty()) {
        SetGenerateTypes(std::move(text));
    }
    if (std::string text = read(kGeneral, kRecordedProtocols); !text.empty()) {
        SetRecordedProtocols(std::move(text));
    }
    if (multiTypes.empty()) {
        if (const std::string text = read(kExtraKeys, kAdditionalTypes); !text.empty()) {
            SetMultiTypes(text);
            SetActiveTypes(text);
        }
    }
    if (generateTypes.empty()) {
        generateTypes = activeTypes;
    }
    if (EqualsNoCase(read(kGeneral, kType), "Multi")) {
        RenameKxWeb(*this);
    }
}

void CMultiUser::SaveTypes(const char* path) {
    if (IsEmptyPath(path)) {
        return;
    }
    const std::vector<ProfileEntry> entries{
        {kAdditionalTypes, GetMultiTypes()},
        {kActiveTypes, GetActiveTypes()},
        {kGenerateTypes, GetGenerateTypes()},
        {kRecordedProtocols, GetRecordedProtocols()},
    };
    // A save that cannot be made leaves the file as it was; by contract it
    // is silent.
    static_cast<void>(protoreg::platform::WriteProfileValues(path, kGeneral, entries));
}
