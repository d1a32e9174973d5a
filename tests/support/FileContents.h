// A whole file as the library's file layer reads it, for tests.
#ifndef PROTOREG_TESTS_SUPPORT_FILECONTENTS_H
#define PROTOREG_TESTS_SUPPORT_FILECONTENTS_H

#include <string>

#include "platform/FileSystem.h"

namespace protoreg::testing {

struct FileContents {
    platform::ReadStatus status;
    std::string bytes;
};

inline FileContents ReadWholeFile(const std::string& path) {
    platform::FileSnapshot snapshot = platform::FileSnapshot::OpenForReading(path.c_str());
    snapshot.ReadAll();
    return {snapshot.status(), std::string(snapshot.bytes())};
}

}  // namespace protoreg::testing

#endif  // PROTOREG_TESTS_SUPPORT_FILECONTENTS_H
