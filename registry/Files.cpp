/*
 * Passes the platform layer's read limit and whole-file reads on to registry callers.
 */
#include "registry/Files.h"

namespace protoreg::registry {

std::size_t MostBytesHeld() {
    return platform::HeldBytesLimit();
}

bool ReadWholeFile(const char* path, std::string& bytes, FileProblem& problem) {
    platform::FileSnapshot input = platform::FileSnapshot::OpenForReading(path);
    // If the open or the read fails, bytes keeps its old contents and only problem is set.
    if (input.status() == ReadStatus::Ok && input.ReadAll()) {
        bytes.assign(input.bytes());
        return true;
    }
    problem = input.problem();
    return false;
}

}  // namespace protoreg::registry
