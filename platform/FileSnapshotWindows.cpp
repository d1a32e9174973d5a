// The snapshot on Windows: the path opened (links followed by the system),
// locked with LockFileEx ranges where the caller may write it, read whole
// through the portable window (FileSystem.cpp) at open, and replaced by the
// Windows steps (ReplaceWindows.h); the room its buffer reads into, set
// aside with VirtualAlloc and committed as the reads fill it.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/ReplaceWindows.h"
#include "platform/WindowsFile.h"

namespace protoreg::platform {

using windows::Clock;
using windows::CreateNew;
using windows::FileIdentity;
using windows::FinalPath;
using windows::Handle;
using windows::Identify;
using windows::kLockPollMilliseconds;
using windows::kShareAll;
using windows::kSwapWaitMilliseconds;
using windows::LockAs;
using windows::MayBeSwapping;
using windows::NamesFile;
using windows::ReadUpTo;
using windows::ReplaceOld;
using windows::Widen;

const int kFileTooLarge = ERROR_FILE_TOO_LARGE;
const int kNoMemory = ERROR_NOT_ENOUGH_MEMORY;
const int kBusy = ERROR_BUSY;
const int kKeptChanging = ERROR_RETRY;
const int kLineBreak = ERROR_INVALID_DATA;
const int kNoEncoding = ERROR_NO_UNICODE_TRANSLATION;
const int kNoPath = ERROR_INVALID_NAME;
const int kUnknownFailure = ERROR_GEN_FAILURE;

void SetLastOutcome(int error) {
    ::SetLastError(static_cast<DWORD>(error));
}

bool IsMissingError(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool RegularFileByName(const char* path, std::uint64_t& size) {
    const std::optional<std::wstring> wide = Widen(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!wide || !::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) {
        return false;
    }
    constexpr DWORD kNotRegular =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((data.dwFileAttributes & kNotRegular) != 0) {
        return false;
    }
    size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

std::size_t HeldBytesLimit() {
    return FileSnapshot::kMaxHeldBytes;
}

long SaveLockWaitMilliseconds() {
    return FileSnapshot::kDefaultLockWaitMilliseconds;
}

std::size_t ReadBuffer::HeapLimit() {
    return 1024 * 1024;
}

std::size_t ReadBuffer::PageSize() {
    static const std::size_t size = [] {
        SYSTEM_INFO info{};
        ::GetSystemInfo(&info);
        return static_cast<std::size_t>(info.dwPageSize);
    }();
    return size;
}

void* ReadBuffer::SetAside(std::size_t size) {
    return ::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
}

bool ReadBuffer::Commit(char* from, std::size_t size) {
    return ::VirtualAlloc(from, size, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void ReadBuffer::GiveBack(void* data, std::size_t) noexcept {
    ::VirtualFree(data, 0, MEM_RELEASE);
}

void ReadBuffer::Prefault(std::size_t, std::size_t) {}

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

long long FileSnapshot::ReadFrom(Location& at, char* into, std::size_t size, int& error) {
    const long long read = ReadUpTo(at.file.get(), into, size);
    if (read < 0) {
        error = static_cast<int>(::GetLastError());
    }
    return read;
}

namespace {

FileProblem SystemProblem(DWORD error) {
    FileProblem problem;
    problem.kind = FileProblem::Kind::System;
    problem.error = static_cast<int>(error);
    problem.missing = IsMissingError(problem.error);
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
            snapshot.problem_.error = kBusy;
            return snapshot;
        }
        // While we waited, the saver before us may have put a new file in
        // place: then that one is the file to read.
        if (NamesFile(*wide, file.get())) {
            break;
        }
        if (Clock::now() >= deadline) {
            snapshot.problem_.kind = FileProblem::Kind::Changing;
            snapshot.problem_.error = kKeptChanging;
            return snapshot;
        }
    }
    const HANDLE file = location->file.get();
    std::optional<std::wstring> final = FinalPath(file);
    if (!final || !Identify(file, location->id)) {
        snapshot.problem_ = SystemProblem(::GetLastError());
        return snapshot;
    }
    location->path = std::move(*final);
    snapshot.location_ = std::move(location);
    // Read whole at once: a save here writes the new file from memory.
    snapshot.StartReading(snapshot.location_->id.size);
    if (!snapshot.ReadAll()) {
        snapshot.location_.reset();
    }
    return snapshot;
}

FileSnapshot FileSnapshot::OpenForReading(const char* path) {
    return Open(path, 0, Locks::None);
}

FileProblem FileSnapshot::CreateProblem() const {
    return FileProblem();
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
    return Conclude(status_ == ReadStatus::Missing
                        ? CreateNew(location_->path, *pieces)
                        : ReplaceOld(location_->path, location_->id, locks_ == Locks::EditAndSave,
                                     location_->file, bytes(), *pieces));
}

bool FileSnapshot::IdentityNow(Identity& identity) {
    if (!location_) {
        problem_ = SystemProblem(ERROR_INVALID_HANDLE);
        return false;
    }
    // The file that the path names now: after a replace, the new one.
    Handle file(::CreateFileW(location_->path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    FileIdentity id;
    if (!file.valid() || !Identify(file.get(), id)) {
        problem_ = SystemProblem(::GetLastError());
        return false;
    }
    identity.device = id.volume;
    identity.inode = (static_cast<std::uint64_t>(id.indexHigh) << 32) | id.indexLow;
    return true;
}

bool FileSnapshot::Remove() {
    if (!location_ || status_ != ReadStatus::Ok || locks_ == Locks::None || !location_->locked) {
        problem_ = writeProblem_ ? writeProblem_ : SystemProblem(ERROR_INVALID_HANDLE);
        return false;
    }
    // The file at the path is opened for deletion and removed by its handle,
    // only where it is the file that was read: another file that took the
    // name stays.
    Handle file(::CreateFileW(location_->path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    FileIdentity id;
    if (!file.valid() || !Identify(file.get(), id)) {
        problem_ = SystemProblem(::GetLastError());
        return false;
    }
    if (!SameFile(id, location_->id)) {
        outdated_ = true;
        problem_ = SystemProblem(ERROR_RETRY);
        return false;
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition)) {
        problem_ = SystemProblem(::GetLastError());
        return false;
    }
    return true;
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
