/*
 * Gives the stored lists their command words and finds names that differ from a given one only in
 * letter case. ListNamed looks a word up in AllLists, while CaseVariants indexes a file's names by
 * folded form and OtherCaseNote words the hint.
 */
#include "Lists.h"

#include <algorithm>

#include "Messages.h"
#include "text/NoCase.h"

namespace protoreg::tool {

const std::array<ListName, registry::kStoredCount>& AllLists() {
    // The order must stay that of kStoredLists: Linter::ReadStored uses one index for both.
    static const std::array<ListName, registry::kStoredCount> lists = {{
        {"multi", registry::kStoredLists[0]},
        {"active", registry::kStoredLists[1]},
        {"generate", registry::kStoredLists[2]},
        {"recorded", registry::kStoredLists[3]},
    }};
    return lists;
}

const ListName& ListNamed(const std::string& word, const char* command) {
    for (const ListName& list : AllLists()) {
        if (word == list.name) {
            return list;
        }
    }
    // The comparison is exact, so "Multi" ends here too.
    Fail(kUsage, "unknown list '" + Shown(word) + "' (use multi, active, generate or recorded)",
         command);
}

CaseVariants::CaseVariants(const CMultiUser& user) {
    for (const CStringArray* list : {&user.multiTypes, &user.activeTypes, &user.generateTypes,
                                     &user.hiddenTypes, &user.recordedProtocols}) {
        for (const std::string& name : *list) {
            // Two spellings are enough, since at least one differs from any name asked for. Of
            // SapGui, sapgui and SAPGUI the first two are kept, and asking for sapgui gives
            // SapGui.
            std::vector<std::string>& spellings = byFolded_[text::FoldedNoCase(name)];
            // Few spellings of one name: the search stays short.
            if (spellings.size() < 2 &&
                std::find(spellings.begin(), spellings.end(), name) == spellings.end()) {
                spellings.push_back(name);
            }
        }
    }
}

// Null when the name is unknown or stands only in this spelling. The pointer leads into byFolded_,
// so it must not outlive this object.
const std::string* CaseVariants::OtherCase(const std::string& name) const {
    const auto found = byFolded_.find(text::FoldedNoCase(name));
    if (found == byFolded_.end()) {
        return nullptr;
    }
    for (const std::string& spelling : found->second) {
        if (spelling != name) {
            return &spelling;
        }
    }
    return nullptr;
}

std::string OtherCaseNote(const std::string& other) {
    return "the file has '" + Shown(other) + "': names compare exactly, letter case too";
}

}  // namespace protoreg::tool
