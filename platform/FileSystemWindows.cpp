#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/FileSystem.h"

namespace protoreg::platform {

namespace {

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

// The narrow path (ANSI code page, as the platform's narrow functions take
// it) as a wide one; nothing when it does not convert.
std::optional<std::wstring> Widen(const char* path) {
    const int length = ::MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    if (length <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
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
    return ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && WriteAll(file, bytes);
}

bool TruncateTo(HANDLE file, std::uint64_t size) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    DWORD links = 0;
    DWORD attributes = 0;
    std::uint64_t size = 0;
};

bool Identify(HANDLE file, FileIdentity& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) {
        return false;
    }
    id.volume = info.dwVolumeSerialNumber;
    id.indexHigh = info.nFileIndexHigh;
    id.indexLow = info.nFileIndexLow;
    id.links = info.nNumberOfLinks;
    id.attributes = info.dwFileAttributes;
    id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

// The path of the open file, links followed.
std::optional<std::wstring> FinalPath(HANDLE file) {
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < final.size()) {
            final.resize(length);
            return final;
        }
        final.resize(length);
    }
}

std::size_t DirectoryEnd(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? 0 : slash + 1;
}

// Opens the file at `path` for writing, sharing it with every other handle,
// when it is still the file `id` names.
HANDLE OpenSameFileForWriting(const std::wstring& path, const FileIdentity& id) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    FileIdentity now;
    if (!file.valid() || !Identify(file.get(), now) || !SameFile(now, id)) {
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE handle = file.get();
    file.Release();
    return handle;
}

// Whether the file at `path` could be deleted (and so replaced) now: false
// while another handle holds it open without sharing its deletion.
bool MayBeDeleted(const std::wstring& path) {
    Handle file(::CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid();
}

// The temporary file of one save: "." + the target's name + ".protoreg-tmp" beside
// it, opened without sharing, which keeps other savers off it while it is
// written. A file by that name that can be deleted is what a dead saver
// left (Windows closes a dead process's handles). The name is deleted on
// destruction unless the replace took it.
class TemporaryFile {
  public:
    enum class Outcome { Ready, Refused, Failed };

    explicit TemporaryFile(const std::wstring& target) {
        const std::size_t split = DirectoryEnd(target);
        path_ = target.substr(0, split) + L"." + target.substr(split) + L".protoreg-tmp";
    }
    ~TemporaryFile() {
        file_.Close();
        if (!taken_) {
            ::DeleteFileW(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    Outcome Create() {
        for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
            file_.Reset(::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file_.valid()) {
                return Outcome::Ready;
            }
            const DWORD error = ::GetLastError();
            if (error == ERROR_ACCESS_DENIED || error == ERROR_FILENAME_EXCED_RANGE) {
                return Outcome::Refused;
            }
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
                return Outcome::Failed;
            }
            if (!::DeleteFileW(path_.c_str())) {
                if (::GetLastError() != ERROR_SHARING_VIOLATION) {
                    return Outcome::Refused;
                }
                ::Sleep(kLockPollMilliseconds);  // a live saver is writing it
            }
        }
        return Outcome::Failed;
    }

    HANDLE get() const { return file_.get(); }
    const std::wstring& path() const { return path_; }
    bool Close() { return file_.Close(); }
    // The replace took the name.
    void MarkTaken() { taken_ = true; }

  private:
    std::wstring path_;
    Handle file_;
    bool taken_ = false;
};

bool WritePieces(HANDLE file, const Pieces& pieces) {
    for (const Piece& piece : pieces) {
        if (!WriteAll(file, piece.bytes)) {
            return false;
        }
    }
    return true;
}

// Rewrites the open file (now `oldSize` bytes long) to hold `pieces`: the
// bytes beyond the old end first, flushed, so that a full disk fails before
// any old byte changes; the file is cut only after the new bytes are in.
bool RewriteInPlace(HANDLE file, std::uint64_t oldSize, const Pieces& pieces) {
    const std::uint64_t size = SizeOf(pieces);
    const auto writeAt = [file](std::uint64_t offset, std::string_view part) {
        return WriteAllAt(file, part, offset);
    };
    if (size > oldSize) {
        if (!ForEachSlice(pieces, oldSize, size, writeAt) || !::FlushFileBuffers(file)) {
            const DWORD error = ::GetLastError();
            TruncateTo(file, oldSize);
            ::SetLastError(error);
            return false;
        }
    }
    return ForEachSlice(pieces, 0, std::min(size, oldSize), writeAt) && ::FlushFileBuffers(file) &&
           (size >= oldSize || TruncateTo(file, size)) && ::FlushFileBuffers(file);
}

// Reads up to `size` bytes into `into`; the count read, fewer at the end of
// the file; -1 on an error.
long long ReadUpTo(HANDLE file, char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const DWORD chunk = static_cast<DWORD>(
            std::min<std::size_t>(size - got, std::numeric_limits<DWORD>::max()));
        DWORD read = 0;
        if (!::ReadFile(file, into + got, chunk, &read, nullptr)) {
            return -1;
        }
        if (read == 0) {
            break;
        }
        got += read;
    }
    return static_cast<long long>(got);
}

}  // namespace

struct FileSnapshot::Location {
    std::wstring path;  // the file's final path, links followed
    FileIdentity id;    // the file that was read; unset when Missing
};

void FileSnapshot::LocationDeleter::operator()(Location* location) const noexcept {
    delete location;
}

// The whole file is read when it is opened: a Windows save rewrites it from
// memory, and ReplaceFileW needs the handle closed.
FileSnapshot FileSnapshot::Open(const char* path) {
    FileSnapshot snapshot;
    snapshot.status_ = ReadStatus::Unreadable;
    std::optional<std::wstring> wide = Widen(path);
    if (!wide) {
        return snapshot;
    }
    Handle file(::CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    std::unique_ptr<Location, LocationDeleter> location(new Location());
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            snapshot.status_ = ReadStatus::Missing;
            location->path = std::move(*wide);
            snapshot.location_ = std::move(location);
        } else if (error == ERROR_PATH_NOT_FOUND) {
            snapshot.status_ = ReadStatus::Missing;  // no directory to save into
        }
        return snapshot;
    }
    std::optional<std::wstring> final = FinalPath(file.get());
    if (::GetFileType(file.get()) != FILE_TYPE_DISK || !final ||
        !Identify(file.get(), location->id)) {
        return snapshot;
    }
    snapshot.capacity_ = static_cast<std::size_t>(location->id.size);
    snapshot.buffer_.reset(snapshot.capacity_ > 0 ? new char[snapshot.capacity_] : nullptr);
    const long long read = ReadUpTo(file.get(), snapshot.buffer_.get(), snapshot.capacity_);
    if (read < 0) {
        snapshot.Fail();
        return snapshot;
    }
    snapshot.size_ = static_cast<std::size_t>(read);
    snapshot.complete_ = true;
    location->path = std::move(*final);
    snapshot.status_ = ReadStatus::Ok;
    snapshot.location_ = std::move(location);
    return snapshot;
}

FileSnapshot FileSnapshot::OpenForReading(const char* path) {
    return Open(path);
}

bool FileSnapshot::ReadMore(std::uint64_t) {
    return status_ != ReadStatus::Unreadable;  // everything was read at Open
}

bool FileSnapshot::Replace(const Pieces& given) {
    if (!location_ || status_ == ReadStatus::Unreadable) {
        return false;
    }
    // The whole old file is in memory, and its ranges are taken from there.
    // A file that was Missing has none.
    if (status_ == ReadStatus::Missing && CopiesOldFile(given)) {
        return false;
    }
    const std::optional<Pieces> inMemory = InMemory(given, bytes());
    if (!inMemory) {
        return false;
    }
    const Pieces& pieces = *inMemory;
    const std::wstring& target = location_->path;

    if (status_ == ReadStatus::Missing) {
        TemporaryFile temporary(target);
        if (temporary.Create() != TemporaryFile::Outcome::Ready ||
            !WritePieces(temporary.get(), pieces) || !::FlushFileBuffers(temporary.get()) ||
            !temporary.Close()) {
            return false;
        }
        // Without MOVEFILE_REPLACE_EXISTING: a file that appeared meanwhile
        // is never overwritten.
        if (!::MoveFileExW(temporary.path().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
            return false;
        }
        temporary.MarkTaken();
        return true;
    }

    // The explicit test of writability, on the very file that was read: a
    // file the process may not write (read-only attribute, access control) is
    // never replaced.
    Handle writer(OpenSameFileForWriting(target, location_->id));
    FileIdentity now;
    if (!writer.valid() || !Identify(writer.get(), now)) {
        return false;
    }
    const auto inPlace = [&] {
        if (!writer.valid()) {
            writer.Reset(OpenSameFileForWriting(target, location_->id));
        }
        return writer.valid() && Identify(writer.get(), now) &&
               RewriteInPlace(writer.get(), now.size, pieces);
    };
    if (now.links > 1) {
        return inPlace();  // a new file would split the names linked together
    }

    TemporaryFile temporary(target);
    switch (temporary.Create()) {
        case TemporaryFile::Outcome::Ready:
            break;
        case TemporaryFile::Outcome::Refused:
            return inPlace();
        case TemporaryFile::Outcome::Failed:
            return false;
    }
    if (!WritePieces(temporary.get(), pieces) || !::FlushFileBuffers(temporary.get()) ||
        !temporary.Close()) {
        return false;
    }
    // The attributes a file may be given (not the ones that describe its
    // storage), in case the replace does not carry them over.
    constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_SYSTEM;
    ::SetFileAttributesW(temporary.path().c_str(), (now.attributes & kSettable) != 0
                                                       ? now.attributes & kSettable
                                                       : FILE_ATTRIBUTE_NORMAL);
    writer.Close();
    if (!MayBeDeleted(target)) {
        // Another program holds the file open without sharing its deletion,
        // as hosts and editors often do: no rename can replace it, but the
        // file itself can still be written.
        return inPlace();
    }
    // ReplaceFileW gives the new file the old one's security descriptor,
    // attributes and streams, and keeps its identity for the shell.
    if (::ReplaceFileW(target.c_str(), temporary.path().c_str(), nullptr, 0, nullptr, nullptr)) {
        temporary.MarkTaken();
        Handle replaced(::CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // The new contents were flushed before the replace; this flushes
        // the file's own record.
        if (replaced.valid()) {
            ::FlushFileBuffers(replaced.get());
        }
        return true;
    }
    switch (::GetLastError()) {
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
            // The old file is gone and the new one still has its temporary
            // name: finish the move.
            if (::MoveFileExW(temporary.path().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
                temporary.MarkTaken();
                return true;
            }
            return false;
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_ACCESS_DENIED:
        case ERROR_LOCK_VIOLATION:
            // Opened by another program since the test above, or a
            // directory that refuses the rename.
            return inPlace();
        default:
            return false;
    }
}

}  // namespace protoreg::platform
