/*
 * Completes a freshly loaded set of lists in place and takes copies of the stored ones. The load
 * rules feed one another: types filled in by an earlier rule are seen by the later ones, so their
 * order decides the result.
 */
#include "registry/StoredLists.h"

#include <string>

#include "registry/ListText.h"
#include "registry/TypeList.h"
#include "text/NoCase.h"

namespace protoreg::registry {

namespace {

// In a "Multi" configuration that lists both "KXWeb" and "SapGui", the
// protocol once called KXWeb is known as "SAP_Web".
void RenameKxWeb(CMultiUser& user) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t kxWeb = kNone;
    std::size_t sapGui = kNone;
    // No break on a match, so the last one wins: KXWeb, SapGui, kxweb gives kxWeb = 2 and sapGui =
    // 1.
    for (std::size_t i = 0; i < user.multiTypes.size(); ++i) {
        if (text::EqualsNoCase(user.multiTypes[i], "KXWeb")) {
            kxWeb = i;
        } else if (text::EqualsNoCase(user.multiTypes[i], "SapGui")) {
            sapGui = i;
        }
    }
    if (kxWeb == kNone || sapGui == kNone) {
        return;
    }
    const std::string sapWeb = "SAP_Web";
    user.multiTypes[kxWeb] = sapWeb;
    ReplaceFirstNoCase(user.activeTypes, "KXWeb", sapWeb);
    ReplaceFirstNoCase(user.generateTypes, "KXWeb", sapWeb);
}

}  // namespace

void ApplyLoadRules(CMultiUser& user, const LoadContext& context) {
    if (user.multiTypes.empty() && !context.extraTypes.empty()) {
        ParseListText(context.extraTypes, user.multiTypes);
        user.activeTypes = user.multiTypes;
    }
    // Must follow the fallback: with all lists empty and extra types KXWeb and SapGui, the
    // generate list gets both, and a Multi type then renames KXWeb in all three.
    if (user.generateTypes.empty()) {
        user.generateTypes = user.activeTypes;
    }
    if (context.multiType) {
        RenameKxWeb(user);
    }
}

StoredValues StoredOf(const CMultiUser& user) {
    StoredValues values;
    for (std::size_t i = 0; i < kStoredCount; ++i) {
        values[i] = user.*kStoredLists[i].list;
    }
    return values;
}

}  // namespace protoreg::registry
