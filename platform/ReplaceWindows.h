// Saving a file on Windows: the steps of the one replace policy (Replace.h)
// on the file a snapshot holds open and locked, and the creation of a file
// that was missing. The temporary ".NAME.protoreg-tmp" is written, flushed
// and swapped in with ReplaceFileW, which gives it the old file's security
// descriptor, attributes and streams; the snapshot's locks then move to it
// (see the source). A file held open without shared deletion is rewritten
// in place. Internal to the file layer.
#ifndef PROTOREG_PLATFORM_REPLACEWINDOWS_H
#define PROTOREG_PLATFORM_REPLACEWINDOWS_H

#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/Replace.h"
#include "platform/WindowsFile.h"

namespace protoreg::platform::windows {

// Creates `target` from `pieces` (all in memory), never over a file that
// appeared meanwhile (Outdated then).
ReplaceOutcome CreateNew(const std::wstring& target, const Pieces& pieces);

// Replaces the file that was read (`read`, at `target`, held open and
// locked as `locked`, its whole contents `old`) by `pieces` (all in memory):
// atomically where the file can be swapped, in place otherwise. After a
// swap `locked` holds the new file and its locks.
ReplaceOutcome ReplaceOld(const std::wstring& target, const FileIdentity& read, bool edit,
                          Handle& locked, std::string_view old, const Pieces& pieces);

}  // namespace protoreg::platform::windows

#endif  // PROTOREG_PLATFORM_REPLACEWINDOWS_H
