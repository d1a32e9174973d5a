// A host that edits a settings file that others (the protoreg tool, other
// hosts) may edit at the same time: it takes the edit lock, loads the lists,
// switches a type on, saves, and says in the system's words what failed.
//
//   protoreg_editing_host FILE TYPE
//
// Exit status 0 when the type was saved, 3 when the lock, the load or the
// save failed (the message says why), 2 for wrong arguments.
#include <protoreg/EditLock.h>
#include <protoreg/MultiUser.h>
#include <protoreg/Outcome.h>

#include <iostream>
#include <system_error>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: protoreg_editing_host FILE TYPE\n";
        return 2;
    }
    const char* path = argv[1];
    // Held from the load to the end of the save, so that no other edit of
    // the file comes between them.
    const protoreg::EditLock lock(path);
    if (!lock.held()) {
        std::cerr << path << ": cannot take the edit lock: " << lock.error().message() << '\n';
        return 3;
    }
    CMultiUser user;
    user.LoadTypes(path);
    if (const std::error_code failed = protoreg::LastOutcome()) {
        std::cerr << path << ": cannot load it: " << failed.message() << '\n';
        return 3;
    }
    user.SetType(argv[2], 1);
    user.SaveTypes(path);
    if (const std::error_code failed = protoreg::LastOutcome()) {
        std::cerr << path << ": the save failed: " << failed.message() << '\n';
        return 3;
    }
    return 0;
}
