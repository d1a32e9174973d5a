// A small host of libprotoreg: builds the protocol make-up of a configuration
// one type at a time, then hands the lists out as text.
#include <protoreg/MultiUser.h>

#include <iostream>

int main() {
    CMultiUser user;
    user.SetType("SapGui", 1);
    user.SetType("SAP_Web", 1);
    user.SetType("Citrix", 0);
    user.SetGenerateType("SapGui", 1);
    user.SetHiddenType("Internal");
    user.SetRecordedProtocols("SapGui,SAP_Web");

    int hidden = 0;
    const int known = user.IsInTypes("Internal", hidden);

    std::cout << "types:     " << user.GetMultiTypes() << '\n'
              << "active:    " << user.GetActiveTypes() << '\n'
              << "generate:  " << user.GetGenerateTypes() << '\n'
              << "recorded:  " << user.GetRecordedProtocols() << '\n'
              << "Internal:  " << (known ? (hidden ? "known, hidden" : "known") : "unknown")
              << '\n';
    return 0;
}
