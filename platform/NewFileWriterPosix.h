// Writing a new file, piece by piece: bytes in memory as they are, ranges of
// the old file copied from it (Piece, FileSystem.h). Internal to the file
// layer.
#ifndef PROTOREG_PLATFORM_NEWFILEWRITERPOSIX_H
#define PROTOREG_PLATFORM_NEWFILEWRITERPOSIX_H

#include <string>

#include "platform/FileSystem.h"

namespace protoreg::platform::posix {

// Writes `pieces` to `to` from offset 0: those in memory as they are, the
// ranges of the old file copied from `from` (see NewFileWriter in the
// source: a buffer of at most a megabyte, holes passed over, writeback
// started as it goes). False, with errno set, when a step fails (ESTALE
// where the old file is shorter than a range: it shrank after the read).
bool WritePieces(int from, int to, const Pieces& pieces);
// The same for pieces all in memory (EINVAL for a range of an old file).
bool WriteInMemory(int to, const Pieces& pieces);
// Reads the whole of the open file `fd` into `into`.
bool ReadWhole(int fd, std::string& into);

}  // namespace protoreg::platform::posix

#endif  // PROTOREG_PLATFORM_NEWFILEWRITERPOSIX_H
