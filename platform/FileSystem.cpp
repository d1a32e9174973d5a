#include "platform/FileSystem.h"

namespace protoreg::platform {

FileContents ReadWholeFile(const char* path) {
    FileSnapshot snapshot = FileSnapshot::Open(path);
    return {snapshot.status(), snapshot.TakeBytes()};
}

}  // namespace protoreg::platform
