#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/InPlaceRewrite.h"
#include "platform/LockBytes.h"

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

using Clock = std::chrono::steady_clock;

// Takes the lock on `byte` (see LockBytes.h) of the file open as `file`: an
// exclusive byte-range lock, held by this handle until it is closed, on the
// same offset as on POSIX systems. Another handle that holds it, in this
// process or another, is waited for until `deadline`. Only a handle open for
// reading or writing can take it; the handles that lock are open for
// writing, so only those who may write the file hold a save up.
bool LockByte(HANDLE file, std::int64_t byte, Clock::time_point deadline) {
    for (;;) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(byte) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(byte) >> 32);
        if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
            return true;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
            return true;  // a file system without locks is written without one
        }
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
            return false;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        ::Sleep(kLockPollMilliseconds);
    }
}

// The locks a snapshot holds, taken on `file` in the order every edit keeps:
// the edit lock first, then the savers'.
bool LockAs(HANDLE file, bool edit, Clock::time_point deadline) {
    return (!edit || LockByte(file, kEditLockByte, deadline)) &&
           LockByte(file, kSaveLockByte, deadline);
}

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

bool SetLength(HANDLE file, std::uint64_t size) {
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
    LONGLONG lastWrite = 0;  // the last change of the contents
    LONGLONG change = 0;     // the last change of the contents or the metadata
};

bool Identify(HANDLE file, FileIdentity& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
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

// Whether a file is still as a read found it: the same file, size and times.
bool Unchanged(const FileIdentity& now, const FileIdentity& read) {
    return SameFile(now, read) && now.size == read.size && now.lastWrite == read.lastWrite &&
           now.change == read.change;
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

// The name of the temporary file of a save of `target`.
std::wstring TemporaryPath(const std::wstring& target) {
    const std::size_t split = DirectoryEnd(target);
    return target.substr(0, split) + L"." + target.substr(split) + L".protoreg-tmp";
}

// How long an open waits at most for a save that is swapping its new file
// in (see Open).
constexpr long kSwapWaitMilliseconds = 2'000;

// Whether an open of `path` that failed with `error` may have met a save in
// the middle of its swap: ReplaceFileW is no single step, and between its
// steps the name is missing (or its file being deleted) while the new file
// still has its temporary name beside it. A name that is there again once
// the temporary one is gone was swapped meanwhile.
bool MayBeSwapping(const std::wstring& path, DWORD error) {
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_ACCESS_DENIED &&
        error != ERROR_SHARING_VIOLATION) {
        return false;
    }
    if (::GetFileAttributesW(TemporaryPath(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    return error == ERROR_FILE_NOT_FOUND &&
           ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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

    explicit TemporaryFile(const std::wstring& target) : path_(TemporaryPath(target)) {}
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

// The steps of an in-place rewrite on a file open for writing. Space is not
// claimed ahead: the bytes beyond the old end go in first instead.
class WindowsInPlaceFile final : public InPlaceFile {
  public:
    explicit WindowsInPlaceFile(HANDLE file) : file_(file) {}

    // No limit of a process's own stops a write here, and an overwrite
    // writes in place.
    int CheckRoom(std::uint64_t, std::uint64_t) override { return 0; }
    Reserved Reserve(std::uint64_t) override { return Reserved::Unsupported; }
    bool WriteAt(std::uint64_t offset, std::string_view bytes) override {
        return Kept(WriteAllAt(file_, bytes, offset));
    }
    bool Flush() override { return Kept(::FlushFileBuffers(file_) != 0); }
    bool TruncateTo(std::uint64_t size) override { return Kept(SetLength(file_, size)); }
    int LastError() const override { return static_cast<int>(error_); }

  private:
    bool Kept(bool done) {
        if (!done) {
            error_ = ::GetLastError();
        }
        return done;
    }

    HANDLE file_;
    DWORD error_ = ERROR_SUCCESS;
};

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

// How a replace ended, and for a failure, the system's error code of its
// cause, taken where the step failed.
struct Outcome {
    enum class Kind {
        Done,
        Failed,
        Outdated,  // the file changed after the read: nothing written
    };
    Kind kind = Kind::Done;
    DWORD error = ERROR_SUCCESS;
    bool damaged = false;
};

Outcome Done() {
    return {Outcome::Kind::Done, ERROR_SUCCESS, false};
}
Outcome Outdated() {
    return {Outcome::Kind::Outdated, ERROR_SUCCESS, false};
}
// Called as Failure(::GetLastError()) right where the step failed.
Outcome Failure(DWORD error) {
    return {Outcome::Kind::Failed, error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE, false};
}

// Creates `target` from `pieces`, never over a file that appeared meanwhile.
Outcome CreateNew(const std::wstring& target, const Pieces& pieces) {
    TemporaryFile temporary(target);
    if (temporary.Create() != TemporaryFile::Outcome::Ready ||
        !WritePieces(temporary.get(), pieces) || !::FlushFileBuffers(temporary.get()) ||
        !temporary.Close()) {
        return Failure(::GetLastError());
    }
    // Without MOVEFILE_REPLACE_EXISTING: a file that appeared meanwhile is
    // never overwritten.
    if (!::MoveFileExW(temporary.path().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Outdated()
                                                                           : Failure(error);
    }
    temporary.MarkTaken();
    return Done();
}

// Whether the path `target` names the file open as `file` now.
bool NamesFile(const std::wstring& target, HANDLE file) {
    Handle named(::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    FileIdentity a;
    FileIdentity b;
    return named.valid() && Identify(named.get(), a) && Identify(file, b) && SameFile(a, b);
}

// Whether the file open as `file`, at `target`, is still the file the read
// found, as the read found it.
bool StillAsRead(const std::wstring& target, HANDLE file, const FileIdentity& read) {
    FileIdentity now;
    return Identify(file, now) && Unchanged(now, read) && NamesFile(target, file);
}

// After a swap: opens the file that `target` names now, if it is the one the
// save wrote (`written`), and takes on it the locks the snapshot holds on
// the old file (`locked`), without waiting; then lets the old file go.
// Another opener can take them first only in the moment between the swap
// and this; then the old file's locks are kept, and that opener reads the
// new file.
void MoveLocks(const std::wstring& target, const FileIdentity& written, bool edit, Handle& locked) {
    Handle next(::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    FileIdentity now;
    if (next.valid() && Identify(next.get(), now) && SameFile(now, written) &&
        LockAs(next.get(), edit, Clock::now())) {
        const HANDLE handle = next.get();
        next.Release();
        locked.Reset(handle);
    }
}

// Rewrites the file open as `writer`, whose whole contents are `old`, in
// place (see RewriteInPlace).
Outcome InPlace(const Handle& writer, std::string_view old, const Pieces& pieces) {
    WindowsInPlaceFile file(writer.get());
    int error = 0;
    switch (RewriteInPlace(file, old, pieces, error)) {
        case Rewrite::Done:
            return Done();
        case Rewrite::Failed:
            break;
        case Rewrite::Damaged: {
            Outcome damaged = Failure(static_cast<DWORD>(error));
            damaged.damaged = true;
            return damaged;
        }
    }
    return Failure(static_cast<DWORD>(error));
}

// Gives the temporary file the attributes a file may be given (not those
// that describe its storage), in case the replace does not carry them over.
void CopyAttributes(const TemporaryFile& temporary, const FileIdentity& read) {
    constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_SYSTEM;
    ::SetFileAttributesW(temporary.path().c_str(), (read.attributes & kSettable) != 0
                                                       ? read.attributes & kSettable
                                                       : FILE_ATTRIBUTE_NORMAL);
}

// Puts the written temporary in place of `target` with ReplaceFileW, which
// gives the new file the old one's security descriptor, attributes and
// streams, and keeps its identity for the shell. Failed where the replace
// is refused in a way that an in-place write is not.
enum class Swap { Done, Refused, Failed };
Swap SwapIn(TemporaryFile& temporary, const std::wstring& target) {
    if (::ReplaceFileW(target.c_str(), temporary.path().c_str(), nullptr, 0, nullptr, nullptr)) {
        temporary.MarkTaken();
        Handle replaced(::CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // The new contents were flushed before the replace; this flushes
        // the file's own record.
        if (replaced.valid()) {
            ::FlushFileBuffers(replaced.get());
        }
        return Swap::Done;
    }
    switch (::GetLastError()) {
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
            // The old file is gone and the new one still has its temporary
            // name: finish the move.
            if (::MoveFileExW(temporary.path().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
                temporary.MarkTaken();
                return Swap::Done;
            }
            return Swap::Failed;
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_ACCESS_DENIED:
        case ERROR_LOCK_VIOLATION:
            // Opened by another program since the test, or a directory that
            // refuses the rename.
            return Swap::Refused;
        default:
            return Swap::Failed;
    }
}

// Replaces the file that was read (`read`, at `target`, held open and
// locked as `locked`) by `pieces`: atomically where the file can be swapped,
// in place otherwise.
//
// The locks are byte ranges of an open file, and a swap puts another file
// in place of the locked one. ReplaceFileW refuses to swap in a file that
// is held open, so the new file cannot be locked before the swap; the old
// file's locks are held through it, and the new file is locked right after
// it, before the old one is let go (MoveLocks). So the locks stay on
// whatever file the path names until the snapshot ends. An edit waiting for
// the old file's lock finds, once it has it, that the path names another
// file, and waits for that one's. Where the swap is refused (a program
// holds the file open without sharing its deletion, as hosts and editors
// often do), the locked file itself is rewritten in place.
Outcome ReplaceExisting(const std::wstring& target, const FileIdentity& read, bool edit,
                        Handle& locked, std::string_view old, const Pieces& pieces) {
    if (!StillAsRead(target, locked.get(), read)) {
        return Outdated();
    }
    if (read.links > 1) {
        // A new file would split the names linked together.
        return InPlace(locked, old, pieces);
    }
    TemporaryFile temporary(target);
    switch (temporary.Create()) {
        case TemporaryFile::Outcome::Ready:
            break;
        case TemporaryFile::Outcome::Refused:
            return InPlace(locked, old, pieces);
        case TemporaryFile::Outcome::Failed:
            return Failure(::GetLastError());
    }
    FileIdentity written;
    if (!WritePieces(temporary.get(), pieces) || !::FlushFileBuffers(temporary.get()) ||
        !Identify(temporary.get(), written) || !temporary.Close()) {
        return Failure(::GetLastError());
    }
    CopyAttributes(temporary, read);
    if (!StillAsRead(target, locked.get(), read)) {
        return Outdated();
    }
    if (!MayBeDeleted(target)) {
        return InPlace(locked, old, pieces);
    }
    switch (SwapIn(temporary, target)) {
        case Swap::Done:
            MoveLocks(target, written, edit, locked);
            return Done();
        case Swap::Refused:
            return InPlace(locked, old, pieces);
        case Swap::Failed:
            break;
    }
    return Failure(::GetLastError());
}

}  // namespace

std::size_t HeldBytesLimit() {
    return FileSnapshot::kMaxHeldBytes;
}

std::size_t ReadBuffer::Reserve(std::size_t capacity) {
    Release();
    if (capacity == 0) {
        return 0;
    }
    constexpr std::size_t kHeapRoomLimit = 1024 * 1024;
    if (capacity > kHeapRoomLimit) {
        // Address space only: nothing is committed until Use. Where there
        // is not that much of it, as much as there is.
        for (std::size_t room = capacity; room > kHeapRoomLimit; room /= 2) {
            void* reserved = ::VirtualAlloc(nullptr, room, MEM_RESERVE, PAGE_NOACCESS);
            if (reserved != nullptr) {
                data_ = static_cast<char*>(reserved);
                capacity_ = room;
                mapped_ = true;
                return capacity_;
            }
        }
        capacity = kHeapRoomLimit;
    }
    data_ = new char[capacity];
    capacity_ = capacity;
    usable_ = capacity;
    return capacity_;
}

bool ReadBuffer::Use(std::size_t size) {
    if (size <= usable_) {
        return true;
    }
    if (!mapped_ || size > capacity_) {
        return false;
    }
    if (::VirtualAlloc(data_ + usable_, size - usable_, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
        return false;
    }
    usable_ = size;
    return true;
}

void ReadBuffer::Release() noexcept {
    if (mapped_) {
        ::VirtualFree(data_, 0, MEM_RELEASE);
    } else {
        delete[] data_;
    }
    data_ = nullptr;
    capacity_ = 0;
    usable_ = 0;
    mapped_ = false;
}

struct FileSnapshot::Location {
    std::wstring path;  // the file's final path, links followed
    FileIdentity id;    // the file that was read; unset when Missing
    // The file, held open from the read to the snapshot's end: open for
    // writing and locked where the snapshot locks and the caller may write
    // it (`locked`), for reading only otherwise.
    Handle file;
    bool locked = false;
};

void FileSnapshot::LocationDeleter::operator()(Location* location) const noexcept {
    delete location;
}

namespace {

FileProblem SystemProblem(DWORD error) {
    FileProblem problem;
    problem.kind = FileProblem::Kind::System;
    problem.error = static_cast<int>(error);
    problem.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return problem;
}

// Why an open of `path` failed with `error`, as the file system tells it
// right then: a directory at the path is not a regular file (Windows
// refuses to open one as a file), and for a path that was not found, the
// first directory on the way that is missing or is not a directory.
FileProblem OpenProblem(const char* path, const std::wstring& wide, DWORD error) {
    FileProblem problem = SystemProblem(error);
    if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            problem.kind = FileProblem::Kind::NotRegular;
        }
        return problem;
    }
    if (error != ERROR_PATH_NOT_FOUND) {
        return problem;
    }
    const std::string_view whole(path);
    for (std::size_t end = whole.find_first_of("\\/"); end != std::string_view::npos;
         end = whole.find_first_of("\\/", end + 1)) {
        const std::string prefix(whole.substr(0, end));
        if (prefix.empty() || prefix.back() == ':' || prefix.back() == '\\' ||
            prefix.back() == '/') {
            continue;  // the root, a drive, or a doubled separator
        }
        const std::optional<std::wstring> directory = Widen(prefix.c_str());
        const DWORD attributes =
            directory ? ::GetFileAttributesW(directory->c_str()) : INVALID_FILE_ATTRIBUTES;
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            problem.at = prefix;
            problem.missing = attributes == INVALID_FILE_ATTRIBUTES;
            break;
        }
    }
    return problem;
}

}  // namespace

// The whole file is read when it is opened: a Windows save writes it from
// memory. The file stays open, with the locks the snapshot takes, until the
// snapshot ends.
FileSnapshot FileSnapshot::Open(const char* path, long lockWaitMilliseconds, Locks locks) {
    FileSnapshot snapshot;
    snapshot.locks_ = locks;
    snapshot.status_ = ReadStatus::Unreadable;
    std::optional<std::wstring> wide = Widen(path);
    if (!wide) {
        snapshot.problem_ = SystemProblem(ERROR_NO_UNICODE_TRANSLATION);
        return snapshot;
    }
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max(0L, lockWaitMilliseconds));
    const Clock::time_point swapDeadline =
        Clock::now() + std::chrono::milliseconds(kSwapWaitMilliseconds);
    std::unique_ptr<Location, LocationDeleter> location(new Location());
    // The path is opened again as long as the wait allows when the file that
    // was waited for has been replaced meanwhile: other savers are getting
    // on, and the next file is the one to wait for.
    for (;;) {
        Handle& file = location->file;
        location->locked = locks != Locks::None;
        file.Reset(::CreateFileW(
            wide->c_str(), location->locked ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
            kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid() && location->locked && ::GetLastError() == ERROR_ACCESS_DENIED) {
            // A file the caller may not write is read without a lock.
            snapshot.writeProblem_ = SystemProblem(ERROR_ACCESS_DENIED);
            location->locked = false;
            file.Reset(::CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        }
        if (!file.valid()) {
            const DWORD error = ::GetLastError();
            if (MayBeSwapping(*wide, error) && Clock::now() < swapDeadline) {
                ::Sleep(kLockPollMilliseconds);
                continue;
            }
            snapshot.problem_ = OpenProblem(path, *wide, error);
            if (error == ERROR_FILE_NOT_FOUND) {
                snapshot.status_ = ReadStatus::Missing;
                location->path = std::move(*wide);
                location->locked = false;
                snapshot.location_ = std::move(location);
            } else if (error == ERROR_PATH_NOT_FOUND) {
                snapshot.status_ = ReadStatus::Missing;  // no directory to save into
            }
            return snapshot;
        }
        if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
            snapshot.problem_.kind = FileProblem::Kind::NotRegular;
            snapshot.problem_.error = ERROR_INVALID_FUNCTION;
            return snapshot;
        }
        if (!location->locked) {
            break;
        }
        if (!LockAs(file.get(), locks == Locks::EditAndSave, deadline)) {
            snapshot.busy_ = true;
            snapshot.problem_.kind = FileProblem::Kind::Busy;
            snapshot.problem_.error = ERROR_LOCK_VIOLATION;
            return snapshot;
        }
        // While we waited, the saver before us may have put a new file in
        // place: then that one is the file to read.
        if (NamesFile(*wide, file.get())) {
            break;
        }
        if (Clock::now() >= deadline) {
            snapshot.problem_.kind = FileProblem::Kind::Changing;
            snapshot.problem_.error = ERROR_LOCK_VIOLATION;
            return snapshot;
        }
    }
    const HANDLE file = location->file.get();
    std::optional<std::wstring> final = FinalPath(file);
    if (!final || !Identify(file, location->id)) {
        snapshot.problem_ = SystemProblem(::GetLastError());
        return snapshot;
    }
    snapshot.fileSize_ = location->id.size;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(snapshot.fileSize_, HeldBytesLimit()));
    if (snapshot.buffer_.Reserve(wanted) < snapshot.fileSize_ || !snapshot.buffer_.Use(wanted)) {
        FileProblem tooLarge;
        tooLarge.kind = FileProblem::Kind::TooLarge;
        tooLarge.error = ERROR_NOT_ENOUGH_MEMORY;
        snapshot.Fail(tooLarge);  // more than this process can hold
        return snapshot;
    }
    const long long read = ReadUpTo(file, snapshot.buffer_.data(), wanted);
    if (read < 0) {
        snapshot.Fail(SystemProblem(::GetLastError()));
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
    return Open(path, 0, Locks::None);
}

bool FileSnapshot::ReadMore(std::uint64_t) {
    return status_ != ReadStatus::Unreadable;  // everything was read at Open
}

bool FileSnapshot::Writable() const {
    return location_ && locks_ != Locks::None &&
           (status_ == ReadStatus::Missing || location_->locked);
}

bool FileSnapshot::Replace(const Pieces& given) {
    outdated_ = false;
    if (!location_ || status_ == ReadStatus::Unreadable || locks_ == Locks::None) {
        if (!problem_) {
            problem_ = SystemProblem(ERROR_INVALID_HANDLE);
        }
        return false;
    }
    // The whole old file is in memory, and its ranges are taken from there.
    // A file that was Missing has none.
    const std::optional<Pieces> pieces = InMemory(given, bytes());
    if ((status_ == ReadStatus::Missing && CopiesOldFile(given)) || !pieces) {
        problem_ = SystemProblem(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (status_ == ReadStatus::Ok && !location_->locked) {
        problem_ = writeProblem_;  // read without a lock: the caller may not write it
        return false;
    }
    const Outcome outcome =
        status_ == ReadStatus::Missing
            ? CreateNew(location_->path, *pieces)
            : ReplaceExisting(location_->path, location_->id, locks_ == Locks::EditAndSave,
                              location_->file, bytes(), *pieces);
    problem_ = FileProblem();
    switch (outcome.kind) {
        case Outcome::Kind::Done:
            return true;
        case Outcome::Kind::Outdated:
            outdated_ = true;
            problem_.kind = FileProblem::Kind::Changing;
            problem_.error = ERROR_LOCK_VIOLATION;
            return false;
        case Outcome::Kind::Failed:
            break;
    }
    problem_ = SystemProblem(outcome.error);
    problem_.damaged = outcome.damaged;
    return false;
}

FileSnapshot::Check FileSnapshot::HoldsNow(std::string_view expected) {
    if (!location_) {
        problem_ = SystemProblem(ERROR_INVALID_HANDLE);
        return Check::Unreadable;
    }
    // The file that the path names now; the snapshot's own handle may still
    // be the old file's where the locks could not follow the swap.
    Handle file(::CreateFileW(location_->path.c_str(), GENERIC_READ, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return Check::Different;
        }
        problem_ = SystemProblem(error);
        return Check::Unreadable;
    }
    FileIdentity id;
    if (!Identify(file.get(), id)) {
        problem_ = SystemProblem(::GetLastError());
        return Check::Unreadable;
    }
    if (id.size != expected.size()) {
        return Check::Different;
    }
    std::string now(expected.size(), '\0');
    const long long read = ReadUpTo(file.get(), now.data(), now.size());
    if (read < 0) {
        problem_ = SystemProblem(::GetLastError());
        return Check::Unreadable;
    }
    return static_cast<std::size_t>(read) == now.size() && now == expected ? Check::Same
                                                                           : Check::Different;
}

}  // namespace protoreg::platform
