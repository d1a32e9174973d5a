// Rewriting a file in place, in the one order every system follows; each
// system supplies the steps on a file it holds open for writing.
#ifndef PROTOREG_PLATFORM_INPLACEREWRITE_H
#define PROTOREG_PLATFORM_INPLACEREWRITE_H

#include <cstdint>
#include <string_view>

#include "platform/FileSystem.h"

namespace protoreg::platform {

// The steps of an in-place rewrite, on one open file.
class InPlaceFile {
  public:
    enum class Reserved {
        Yes,          // the space is claimed
        Unsupported,  // the file system cannot claim space ahead
        Failed,       // no space (or another error): nothing was changed
    };

    virtual ~InPlaceFile() = default;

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
};

// Rewrites `file`, now `oldSize` bytes long, to hold `pieces` (all in
// memory). The space for the new contents is claimed first, so that a full
// disk fails before any old byte changes. Where the file system cannot claim
// space ahead, the bytes beyond the old end are written and flushed first
// instead (which covers growth, but not the holes of a sparse file). The
// file is cut to its new length only after the new bytes are written and
// flushed. A crash in the middle can leave a mix of old and new bytes.
bool RewriteInPlace(InPlaceFile& file, std::uint64_t oldSize, const Pieces& pieces);

}  // namespace protoreg::platform

#endif  // PROTOREG_PLATFORM_INPLACEREWRITE_H
