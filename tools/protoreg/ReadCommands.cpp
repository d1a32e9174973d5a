#include "ReadCommands.h"

#include <protoreg/MultiUser.h>

#include <iostream>
#include <string>

#include "Json.h"
#include "Lists.h"
#include "Messages.h"
#include "System.h"
#include "registry/ListText.h"
#include "registry/SettingsFile.h"

namespace protoreg::tool {

namespace {

using registry::SettingsFile;

// Loads the lists of the file at `path` as LoadTypes does, through the same
// code; a file that cannot be read is an error, and one that looks like no
// settings file gets a warning.
void LoadForReading(const std::string& path, CMultiUser& user) {
    SettingsFile file = SettingsFile::OpenForLoad(path.c_str());
    switch (file.File().status()) {
        case platform::ReadStatus::Missing:
            Fail(kFileError, path + ": no such file");
        case platform::ReadStatus::Unreadable:
            Fail(kFileError, path + ": " + ReadProblem(path));
        case platform::ReadStatus::Ok:
            break;
    }
    if (!file.Load(user, SettingsFile::Scope::Whole)) {
        Fail(kFileError, path + ": " + ReadProblem(path));
    }
    if (!file.HasGeneral() && file.Context().extraTypes.empty()) {
        Warn(path +
             ": no section \"General\" and no \"ExtraKeys\" types: is this a settings file?");
    }
}

}  // namespace

int RunShow(const Invocation& call) {
    CMultiUser user;
    LoadForReading(call.Path(), user);
    if (call.Has(kJson)) {
        std::cout << '{';
        const char* separator = "";
        for (const ListName& list : AllLists()) {
            std::cout << separator << '"' << list.name << "\": ";
            WriteJsonArray(std::cout, user.*list.stored.list);
            separator = ", ";
        }
        std::cout << "}\n";
        return kSuccess;
    }
    for (const ListName& list : AllLists()) {
        const CStringArray& names = user.*list.stored.list;
        const std::string label =
            std::string(list.name) + " (" + std::to_string(names.size()) + "):";
        std::cout << label << std::string(label.size() < 16 ? 16 - label.size() : 1, ' ');
        std::cout << registry::RenderListText(names) << '\n';
    }
    return kSuccess;
}

int RunCheck(const Invocation& call) {
    CMultiUser user;
    LoadForReading(call.Path(), user);
    const std::string& type = call.operands[1];
    int hidden = 0;
    const bool known = user.IsInTypes(type, hidden) == 1;
    const bool active = user.IsActiveType(type) == 1;
    const bool generate = user.IsGenerateType(type) == 1;
    const auto yes = [](bool answer) { return answer ? "yes" : "no"; };
    const auto json = [](bool answer) { return answer ? "true" : "false"; };
    if (call.Has(kJson)) {
        std::cout << "{\"type\": ";
        WriteJsonString(std::cout, type);
        std::cout << ", \"known\": " << json(known) << ", \"active\": " << json(active)
                  << ", \"generate\": " << json(generate) << "}\n";
    } else if (!call.Has(kQuiet)) {
        std::cout << "known:    " << yes(known) << '\n'
                  << "active:   " << yes(active) << '\n'
                  << "generate: " << yes(generate) << '\n';
    }
    return known ? kSuccess : kNegative;
}

int RunGet(const Invocation& call) {
    const ListName& list = ListOperand(call, 1);
    CMultiUser user;
    LoadForReading(call.Path(), user);
    const char end = call.Has(kNull) ? '\0' : '\n';
    for (const std::string& name : user.*list.stored.list) {
        std::cout << name << end;
    }
    return kSuccess;
}

}  // namespace protoreg::tool
