// Resolving a path for a settings file, once: walking it one component at a
// time through path descriptors, following each symbolic link by hand by
// the link rules (FileSystem.h: root follows a link only to what its
// controllers own; anyone else by the kernel's protected-link rule,
// whatever the system's setting), and opening nothing but a regular file at
// the end. Everything after the resolution works through what it gave: the
// directory that holds the file, its name there, and the file itself.
// Internal to the file layer.
#ifndef PROTOREG_PLATFORM_PATHRESOLVEPOSIX_H
#define PROTOREG_PLATFORM_PATHRESOLVEPOSIX_H

#include <sys/stat.h>

#include <string>

#include "platform/FileSystem.h"
#include "platform/PosixFile.h"

namespace protoreg::platform::posix {

// Where a path led: the directory that holds the file, the file's name in
// it, and the file itself as it was opened and read.
struct ResolvedFile {
    FileDescriptor dir;
    std::string name;
    FileDescriptor file;    // invalid when the file is missing
    FileDescriptor writer;  // the file open for writing, when the caller may
    // The new file a replace put in its place, locked like `writer` from
    // before it took the name until the snapshot ends, so that the next
    // saver, who finds it there, waits until this one is done with it.
    FileDescriptor replacement;
    bool editLocked = false;   // `writer` holds the edit lock too
    struct stat st {};         // what fstat said of the file when it was read
    FileProblem problem;       // why the resolution found no file to read
    FileProblem writeProblem;  // why `writer` could not be opened
};

// Whether this process bypasses permission checks on files: root, or a
// process that holds the capability to override them. For such a caller the
// kernel's checks protect nothing, so a link is followed only to what its
// controllers could reach (see FileSystem.h).
bool BypassesPermissions();

// The status of an open that failed with `error`: Missing for a name (or a
// directory on the way) that is not there, Unreadable otherwise.
ReadStatus StatusOfOpenError(int error);

// Resolves `path` to a directory, a name and the file open for reading
// (Ok), or to a directory and the name of a file to create (Missing).
// Nothing but a regular file is opened: the name is looked at through a
// path descriptor first, so that no device or FIFO is ever opened. Sets
// resolved.problem where the path leads to no file that may be read.
ReadStatus Resolve(const char* path, ResolvedFile& resolved);

}  // namespace protoreg::platform::posix

#endif  // PROTOREG_PLATFORM_PATHRESOLVEPOSIX_H
