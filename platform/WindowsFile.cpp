/*
 * Wraps the Win32 calls on open files and paths into small steps that report a failed call as
 * false, -1 or an empty optional. The functions keep no state of their own: what carries over
 * between calls is the handle's file pointer, which reads and writes advance, and the locks taken
 * on it. Identify records what a file looks like at one moment, and the later checks compare such
 * records to tell a rewritten file from a replaced name.
 */
#include "platform/WindowsFile.h"

#include <protoreg/EditLock.h>

#include <algorithm>
#include <limits>

#include "platform/LockBytes.h"
#include "platform/NarrowText.h"

namespace protoreg::platform::windows {

bool LockByte(HANDLE file, std::int64_t byte, Clock::time_point deadline) {
    // A deadline already passed gives a negative count, which becomes a wait of 0.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return lock_detail::LockByte(file, byte, std::max<long>(0, static_cast<long>(left.count())))
        .taken;
}

bool LockAs(HANDLE file, bool edit, Clock::time_point deadline) {
    // Both locks share one deadline, so the second gets only the time the first left over. When
    // the second fails, the first stays held until the handle is closed.
    return (!edit || LockByte(file, kEditLockByte, deadline)) &&
           LockByte(file, kSaveLockByte, deadline);
}

std::optional<std::wstring> Widen(const char* path) {
    return NarrowToWide(path);
}

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile counts in a DWORD, so 5,368,709,120 bytes go out as 4,294,967,295 and then
        // 1,073,741,825.
        const DWORD chunk = static_cast<DWORD>(bytes.size() < std::numeric_limits<DWORD>::max()
                                                   ? bytes.size()
                                                   : std::numeric_limits<DWORD>::max());
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

bool WriteAllAt(HANDLE file, std::string_view bytes, std::uint64_t offset) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    // The pointer ends up behind the last byte written, so a following WriteAll continues there.
    return ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && WriteAll(file, bytes);
}

bool SetLength(HANDLE file, std::uint64_t size) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

bool WritePieces(HANDLE file, const Pieces& pieces) {
    for (const Piece& piece : pieces) {
        if (!WriteAll(file, piece.bytes)) {
            return false;
        }
    }
    return true;
}

long long ReadUpTo(HANDLE file, char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const DWORD chunk = static_cast<DWORD>(
            std::min<std::size_t>(size - got, std::numeric_limits<DWORD>::max()));
        DWORD read = 0;
        if (!::ReadFile(file, into + got, chunk, &read, nullptr)) {
            return -1;
        }
        // A successful read of 0 bytes marks the end of the file.
        if (read == 0) {
            break;
        }
        got += read;
    }
    return static_cast<long long>(got);
}

bool Identify(HANDLE file, FileIdentity& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    // The change time comes only from the second call. `id` stays untouched unless both succeed.
    if (!::GetFileInformationByHandle(file, &info) ||
        !::GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)) {
        return false;
    }
    id.volume = info.dwVolumeSerialNumber;
    id.indexHigh = info.nFileIndexHigh;
    id.indexLow = info.nFileIndexLow;
    id.links = info.nNumberOfLinks;
    id.attributes = info.dwFileAttributes;
    id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id.lastWrite = times.LastWriteTime.QuadPart;
    id.change = times.ChangeTime.QuadPart;
    return true;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

bool Unchanged(const FileIdentity& now, const FileIdentity& read) {
    // The change time also catches changes of metadata that leave size and last write alone.
    return SameFile(now, read) && now.size == read.size && now.lastWrite == read.lastWrite &&
           now.change == read.change;
}

std::optional<std::wstring> FinalPath(HANDLE file) {
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
        if (length == 0) {
            return std::nullopt;
        }
        // On success the length excludes the terminating null; otherwise it is the size needed,
        // null included. A path of 300 characters first returns 301, then 300 in a buffer of 301.
        // The loop covers a rename to a longer path between calls.
        if (length < final.size()) {
            final.resize(length);
            return final;
        }
        final.resize(length);
    }
}

namespace {

std::size_t DirectoryEnd(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? 0 : slash + 1;
}

}  // namespace

std::wstring TemporaryPath(const std::wstring& target) {
    const std::size_t split = DirectoryEnd(target);
    // "C:\a\b.ini" splits at 5 and gives "C:\a\.b.ini.protoreg-tmp", in the target's own
    // directory.
    return target.substr(0, split) + L"." + target.substr(split) + L".protoreg-tmp";
}

bool MayBeSwapping(const std::wstring& path, DWORD error) {
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_ACCESS_DENIED &&
        error != ERROR_SHARING_VIOLATION) {
        return false;
    }
    if (::GetFileAttributesW(TemporaryPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    // Only after "not found" does an existing name prove a change; after the other two errors it
    // was there all along.
    return error == ERROR_FILE_NOT_FOUND &&
           ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MayBeDeleted(const std::wstring& path) {
    // Asking for DELETE access deletes nothing; the probe closes on return, so the answer holds
    // only for that moment.
    Handle file(::CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid();
}

bool NamesFile(const std::wstring& target, HANDLE file) {
    Handle named(::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    FileIdentity a;
    FileIdentity b;
    return named.valid() && Identify(named.get(), a) && Identify(file, b) && SameFile(a, b);
}

bool StillAsRead(const std::wstring& target, HANDLE file, const FileIdentity& read) {
    FileIdentity now;
    // The handle shows a rewrite in place, the path shows another file put under the name; neither
    // check covers the other.
    return Identify(file, now) && Unchanged(now, read) && NamesFile(target, file);
}

}  // namespace protoreg::platform::windows
