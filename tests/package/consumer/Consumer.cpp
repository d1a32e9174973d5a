// A host of an installed protoreg: constructs a CMultiUser, calls each of its
// twenty methods, deletes it through a pointer, and then uses a text and an
// array that it received, which must outlive the object.
#include <protoreg/MultiUser.h>

#include <cstdio>
#include <string>

namespace {

// Counts the checks that failed. Check adds to it and returns, so one run reports each mismatch on
// stderr before main turns a non-zero count into exit status 1.
int failures = 0;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count exits with 2, which keeps a usage error apart from a failed check.
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer SETTINGS-FILE\n");
        return 2;
    }
    const char* path = argv[1];

    CMultiUser* user = new CMultiUser;
    user->SetType("SapGui", 1);
    user->SetGenerateType("SapGui", 1);
    user->SetHiddenType("Hidden");
    int hidden = 0;
    // The left side of && runs first, so hidden is read after the call; starting at 0, it passes
    // only if the call stored 1.
    Check(user->IsInTypes("Hidden", hidden) == 1 && hidden == 1, "IsInTypes");
    Check(user->IsActiveType("SapGui") == 1, "IsActiveType");
    Check(user->IsGenerateType("SapGui") == 1, "IsGenerateType");
    // These texts must replace what the one-name calls built up: the generate list held SapGui,
    // yet Citrix alone is expected below.
    user->SetMultiTypes("SapGui,Citrix");
    user->SetActiveTypes("SapGui");
    user->SetGenerateTypes("Citrix");
    user->SetRecordedProtocols("SapGui");
    user->SaveTypes(path);
    user->LoadTypes(path);
    Check(user->GetMultiTypes() == "SapGui,Citrix", "GetMultiTypes");
    Check(user->GetActiveTypes() == "SapGui", "GetActiveTypes");
    Check(user->GetGenerateTypes() == "Citrix", "GetGenerateTypes");
    const CString recorded = user->GetRecordedProtocols();
    CStringArray multi, active, generate, recordedNames;
    user->GetMultiTypes(multi);
    user->GetActiveTypes(active);
    user->GetGenerateTypes(generate);
    user->GetRecordedProtocols(recordedNames);
    // Must stay after the last getter and before the checks that follow, which use only the
    // caller's own objects.
    delete user;

    Check(recorded == "SapGui", "a returned text outlives the object");
    Check(multi == CStringArray{"SapGui", "Citrix"}, "a filled array outlives the object");
    Check(active == CStringArray{"SapGui"} && generate == CStringArray{"Citrix"} &&
              recordedNames == CStringArray{"SapGui"},
          "array getters");
    if (failures == 0) {
        std::printf("consumer: all twenty methods work\n");
    }
    return failures == 0 ? 0 : 1;
}
