// What callers of the library that deal in files (the tool) see of the file
// layer, through the registry: why a file could not be read or written, how
// far it was read, the locks an edit takes, the most a read holds in
// memory, and a file read whole by the rules a settings file is read by.
#ifndef PROTOREG_REGISTRY_FILES_H
#define PROTOREG_REGISTRY_FILES_H

#include <cstddef>
#include <string>

#include "platform/FileProblem.h"
#include "platform/FileSystem.h"

namespace protoreg::registry {

using FileProblem = platform::FileProblem;
using ReadStatus = platform::ReadStatus;
using Locks = platform::FileSnapshot::Locks;

// The most bytes a read of a file holds at once (platform::HeldBytesLimit).
std::size_t MostBytesHeld();

// Reads the whole of the file at `path` as a settings file is read (its
// links followed by the link rules, nothing but a regular file, never
// waited for, at most MostBytesHeld() bytes). False, with why in `problem`,
// when it cannot be read.
bool ReadWholeFile(const char* path, std::string& bytes, FileProblem& problem);

}  // namespace protoreg::registry

#endif  // PROTOREG_REGISTRY_FILES_H
