// What the Windows file code shares: handles that close themselves, the
// identity of an open file (volume and index, size and times), the byte
// locks (LockBytes.h) as LockFileEx ranges, writes, the temporary's name,
// and the looks that tell whether a path still names an open file or is in
// the middle of another save's swap. Internal to the file layer.
#ifndef PROTOREG_PLATFORM_WINDOWSFILE_H
#define PROTOREG_PLATFORM_WINDOWSFILE_H

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace protoreg::platform::windows {

class Handle {
  public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle) {
        Close();
        handle_ = handle;
    }
    // Gives the handle up without closing it.
    void Release() { handle_ = INVALID_HANDLE_VALUE; }
    // Closes now and reports whether the close succeeded.
    bool Close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle) != 0;
    }

  private:
    HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How often a save tries again to take the temporary name while a live
// saver holds it, and how long it pauses between tries (30 s in all).
constexpr int kTemporaryAttempts = 3000;
constexpr DWORD kLockPollMilliseconds = 10;

using Clock = std::chrono::steady_clock;

// How long an open waits at most for a save that is swapping its new file
// in (see FileSnapshot::Open).
constexpr long kSwapWaitMilliseconds = 2'000;

// Takes the lock on `byte` (see LockBytes.h) of the file open as `file`: an
// exclusive byte-range lock, held by this handle until it is closed, on the
// same offset as on POSIX systems. Another handle that holds it, in this
// process or another, is waited for until `deadline`. Only a handle open for
// reading or writing can take it; the handles that lock are open for
// writing, so only those who may write the file hold a save up.
bool LockByte(HANDLE file, std::int64_t byte, Clock::time_point deadline);
// The locks a snapshot holds, taken on `file` in the order every edit keeps:
// the edit lock first, then the savers'.
bool LockAs(HANDLE file, bool edit, Clock::time_point deadline);

// The narrow path (see NarrowText.h) as a wide one; nothing when it does not
// convert.
std::optional<std::wstring> Widen(const char* path);

bool WriteAll(HANDLE file, std::string_view bytes);
bool WriteAllAt(HANDLE file, std::string_view bytes, std::uint64_t offset);
bool SetLength(HANDLE file, std::uint64_t size);
// Writes the pieces (all in memory) from the handle's position on.
bool WritePieces(HANDLE file, const Pieces& pieces);
// Reads up to `size` bytes into `into`; the count read, fewer at the end of
// the file; -1 on an error.
long long ReadUpTo(HANDLE file, char* into, std::size_t size);

struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    DWORD links = 0;
    DWORD attributes = 0;
    std::uint64_t size = 0;
    LONGLONG lastWrite = 0;  // the last change of the contents
    LONGLONG change = 0;     // the last change of the contents or the metadata
};

bool Identify(HANDLE file, FileIdentity& id);
bool SameFile(const FileIdentity& a, const FileIdentity& b);
// Whether a file is still as a read found it: the same file, size and times.
bool Unchanged(const FileIdentity& now, const FileIdentity& read);
// The path of the open file, links followed.
std::optional<std::wstring> FinalPath(HANDLE file);
// The name of the temporary file of a save of `target`.
std::wstring TemporaryPath(const std::wstring& target);
// Whether an open of `path` that failed with `error` may have met a save in
// the middle of its swap: ReplaceFileW is no single step, and between its
// steps the name is missing (or its file being deleted) while the new file
// still has its temporary name beside it. A name that is there again once
// the temporary one is gone was swapped meanwhile.
bool MayBeSwapping(const std::wstring& path, DWORD error);
// Whether the file at `path` could be deleted (and so replaced) now: false
// while another handle holds it open without sharing its deletion.
bool MayBeDeleted(const std::wstring& path);
// Whether the path `target` names the file open as `file` now.
bool NamesFile(const std::wstring& target, HANDLE file);
// Whether the file open as `file`, at `target`, is still the file the read
// found, as the read found it.
bool StillAsRead(const std::wstring& target, HANDLE file, const FileIdentity& read);

}  // namespace protoreg::platform::windows

#endif  // PROTOREG_PLATFORM_WINDOWSFILE_H
