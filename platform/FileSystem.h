// Whole-file reading and durable whole-file replacement: the only file-system
// access of the library. One implementation per operating system.
#ifndef PROTOREG_PLATFORM_FILESYSTEM_H
#define PROTOREG_PLATFORM_FILESYSTEM_H

#include <string>
#include <string_view>

namespace protoreg::platform {

enum class ReadStatus {
    Ok,          // `bytes` holds the whole file
    Missing,     // no file at the path (or a missing directory on the way)
    Unreadable,  // the file exists but cannot be read, or is not a regular file
};

struct FileContents {
    ReadStatus status = ReadStatus::Missing;
    std::string bytes;
};

// Reads the whole regular file at `path` in one pass, following symbolic
// links. Never blocks on a FIFO or device: anything but a regular file is
// Unreadable.
FileContents ReadWholeFile(const char* path);

// Replaces the contents of the file at `path` by `bytes` so that a crash at any
// moment leaves either the old contents or the new, whole:
//  - symbolic links are followed (relative ones against the link's own
//    directory); the link stays, the file it names is replaced or created;
//  - a temporary file in the same directory is written, flushed to disk,
//    given the old file's permission bits (and owner and group where the
//    process may set them), renamed over the target, and the directory is
//    flushed;
//  - an existing file that the process may not write is never replaced;
//  - only where the directory does not allow the temporary file or the rename
//    (but the file itself is writable) is the file rewritten in place, which
//    cannot be atomic.
// Returns false, leaving the file as it was and no temporary file behind,
// when the save cannot be made.
bool ReplaceFileDurably(const char* path, std::string_view bytes);

}  // namespace protoreg::platform

#endif  // PROTOREG_PLATFORM_FILESYSTEM_H
