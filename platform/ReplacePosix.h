// Saving a file on POSIX systems: the steps of the one replace policy
// (Replace.h) on the file a resolution found (PathResolvePosix.h), and the
// creation of a file that was missing. Internal to the file layer.
//  - The temporary is written with the old file's owner, group, ACL,
//    extended attributes and mode (AccessCopyPosix.h), locked as the old
//    file is (LocksPosix.h) before it takes the name, flushed, and put in
//    place by an exchange of the two names (renameat2 RENAME_EXCHANGE), after
//    which the old file is looked at once more: a write that reached it at
//    the last moment undoes the exchange. The directory is flushed after.
//  - In place, the old file is read whole first, and rewritten by
//    RewriteInPlace (InPlaceRewrite.h), after checking the file-size limit
//    and, on a copy-on-write file system, the free space an overwrite takes.
#ifndef PROTOREG_PLATFORM_REPLACEPOSIX_H
#define PROTOREG_PLATFORM_REPLACEPOSIX_H

#include "platform/FileSystem.h"
#include "platform/PathResolvePosix.h"
#include "platform/Replace.h"

namespace protoreg::platform::posix {

// Creates the file that `missing` names from `pieces` (all in memory): as the
// process's umask and the directory's default ACL say, and never over a file
// that appeared meanwhile (Outdated then). On success `missing.replacement`
// holds the new file, locked.
ReplaceOutcome CreateFile(ResolvedFile& missing, const Pieces& pieces);

// Replaces the file that was read, `read`, by `pieces`: atomically where a
// new file can be all the old one was, in place otherwise. On an atomic
// success `read.replacement` holds the new file, locked.
ReplaceOutcome ReplaceFile(ResolvedFile& read, const Pieces& pieces);

// Removes the file `read` holds open from its directory; 0, or the error
// (EAGAIN where another file took the name meanwhile, which stays).
int RemoveFile(const ResolvedFile& read);

}  // namespace protoreg::platform::posix

#endif  // PROTOREG_PLATFORM_REPLACEPOSIX_H
