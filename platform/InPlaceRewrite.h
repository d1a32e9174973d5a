// Rewriting a file in place, in the one order every system follows; each
// system supplies the steps on a file it holds open for writing.
#ifndef PROTOREG_PLATFORM_INPLACEREWRITE_H
#define PROTOREG_PLATFORM_INPLACEREWRITE_H

#include <cstdint>
#include <string_view>

#include "platform/FileSystem.h"

namespace protoreg::platform {

// The steps of an in-place rewrite, on one open file. A step that fails
// keeps the system's error number of its failure for LastError().
class InPlaceFile {
  public:
    enum class Reserved {
        Yes,          // the space is claimed
        Unsupported,  // the file system cannot claim space ahead
        Failed,       // no space (or another error): nothing was changed
    };

    virtual ~InPlaceFile() = default;

    // 0 where nothing the system can tell beforehand stops a rewrite that
    // leaves the file `newSize` bytes long and writes `rewritten` of them;
    // otherwise the error number the writes would meet: the process's
    // file-size limit (EFBIG), or a copy-on-write file system without the
    // free space that overwriting `rewritten` bytes takes there (ENOSPC),
    // which no reservation covers.
    virtual int CheckRoom(std::uint64_t newSize, std::uint64_t rewritten) = 0;
    // Claims the disk space that the first `size` bytes of the file need,
    // holes of a sparse file included, without changing the file's length
    // or any of its bytes.
    virtual Reserved Reserve(std::uint64_t size) = 0;
    // Writes `bytes` at `offset`, all of them.
    virtual bool WriteAt(std::uint64_t offset, std::string_view bytes) = 0;
    // Makes what was written durable.
    virtual bool Flush() = 0;
    // Sets the file's length.
    virtual bool TruncateTo(std::uint64_t size) = 0;
    // The error number of the last step that failed.
    virtual int LastError() const = 0;
};

// How a rewrite in place ended.
enum class Rewrite {
    Done,     // the file holds the new contents, flushed
    Failed,   // the file holds its old contents: nothing was changed, or
              // what was changed has been put back
    Damaged,  // a write failed after the rewrite began, and the old bytes
              // could not all be put back: the file may hold a mix
};

// Rewrites `file`, whose whole contents are `old`, to hold `pieces` (all in
// memory), in this order:
//  1. only the bytes from the first one that differs are written (and, for a
//     file that keeps its size, up to the last one that differs): a save
//     that changes a line near the end rewrites little, and one that changes
//     nothing writes nothing;
//  2. CheckRoom: what can be known to fail is refused before any byte
//     changes;
//  3. the space for the new contents is claimed, so that a full disk fails
//     before any old byte changes. Where the file system cannot claim space
//     ahead, the bytes beyond the old end are written and flushed first
//     instead (which covers growth, but not the holes of a sparse file);
//  4. the new bytes are written and flushed, and only then is the file cut
//     to its new length.
// Where a step of 4 fails, the old bytes are written back and the file cut
// to its old length (Failed), or, where that fails too, Damaged. `error`
// gets the error number of the first failure. A crash in the middle can
// leave a mix of old and new bytes.
Rewrite RewriteInPlace(InPlaceFile& file, std::string_view old, const Pieces& pieces, int& error);

}  // namespace protoreg::platform

#endif  // PROTOREG_PLATFORM_INPLACEREWRITE_H
