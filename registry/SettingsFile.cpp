#include "registry/SettingsFile.h"

#include <optional>
#include <utility>
#include <vector>

#include "registry/ListText.h"
#include "text/NoCase.h"

namespace protoreg::registry {

namespace {

using profile::SectionLookup;

// "General" / "Type" is looked up after the four lists.
constexpr std::size_t kTypeIndex = kStoredCount;

SectionLookup GeneralLookup() {
    static_assert(kStoredCount + 1 <= SectionLookup::kMaxKeys);
    return SectionLookup(kGeneral, {kStoredLists[0].key, kStoredLists[1].key, kStoredLists[2].key,
                                    kStoredLists[3].key, kTypeKey});
}

// Fills `list` from a non-empty value, converted to narrow text where the
// file's text is not; an empty or missing value leaves it empty.
void FillFrom(const profile::ProfileFile& file, std::optional<std::string_view> value,
              CStringArray& list) {
    if (value && !value->empty()) {
        std::string storage;
        ParseListText(file.Narrow(*value, storage), list);
    }
}

}  // namespace

SettingsFile::SettingsFile(profile::ProfileFile file)
    : file_(std::move(file)), general_(GeneralLookup()), extraKeys_(kExtraKeys, {kExtraTypesKey}) {}

SettingsFile SettingsFile::OpenForLoad(const char* path) {
    return SettingsFile(profile::ProfileFile::Open(path));
}

SettingsFile SettingsFile::OfBytes(std::string_view bytes) {
    return SettingsFile(profile::ProfileFile::OfBytes(bytes));
}

SettingsFile SettingsFile::OpenForEdit(const char* path, long lockWaitMilliseconds,
                                       platform::FileSnapshot::Locks locks) {
    return SettingsFile(profile::ProfileFile::OpenForEdit(path, lockWaitMilliseconds, locks));
}

bool SettingsFile::Load(CMultiUser& user, Scope scope) {
    for (const StoredList& stored : kStoredLists) {
        (user.*stored.list).clear();
    }
    general_ = GeneralLookup();
    extraKeys_ = SectionLookup(kExtraKeys, {kExtraTypesKey});
    context_ = {};
    // The values of "General", taken once it has been passed.
    bool taken = false;
    const auto take = [this, &user, &taken] {
        for (std::size_t i = 0; i < kStoredCount; ++i) {
            FillFrom(file_, general_.Value(i), user.*kStoredLists[i].list);
        }
        if (const std::optional<std::string_view> type = general_.Value(kTypeIndex)) {
            context_.multiType = text::EqualsNoCase(file_.Narrow(*type, typeStorage_), "Multi");
        }
        taken = true;
    };
    // A load that needs no fallback stops once "General" has been passed:
    // only an empty AdditionalTypes there makes "ExtraKeys" matter. One that
    // reads on for "ExtraKeys" (Whole always does) takes what "General" gave
    // as soon as it is passed, so that the rest of a file of any size passes
    // through the window rather than being kept for "General"'s sake.
    const auto enough = [this, scope, &take, &taken] {
        if (taken) {
            return extraKeys_.Done();  // read on past "General" for "ExtraKeys"
        }
        const std::optional<std::string_view> types = general_.Value(0);
        const bool mayNeedExtraKeys = scope == Scope::Whole || !types || types->empty();
        const bool done = general_.Done() && (extraKeys_.Done() || !mayNeedExtraKeys);
        if (!done && general_.Done()) {
            take();
            general_.Release();
        }
        return done;
    };
    if (!file_.Scan({&general_, &extraKeys_}, enough)) {
        for (const StoredList& stored : kStoredLists) {
            (user.*stored.list).clear();
        }
        context_ = {};
        return false;  // a file that cannot be read loads as an empty one
    }
    if (!taken) {
        take();
    }
    if (const std::optional<std::string_view> extra = extraKeys_.Value(0)) {
        context_.extraTypes = file_.Narrow(*extra, extraStorage_);
    }
    ApplyLoadRules(user, context_);
    return true;
}

profile::PlannedEdit SettingsFile::PlanSave(const CMultiUser& user) {
    std::vector<profile::ProfileEntry> entries;
    entries.reserve(kStoredCount);
    for (const StoredList& stored : kStoredLists) {
        entries.push_back({std::string(stored.key), RenderListText(user.*stored.list)});
    }
    return file_.PlanEdit(kGeneral, entries);
}

}  // namespace protoreg::registry
