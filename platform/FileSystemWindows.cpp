#include <windows.h>

#include <atomic>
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
    // Closes now and reports whether the close succeeded.
    bool Close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle) != 0;
    }

  private:
    HANDLE handle_;
};

// Removes the temporary file unless the move took it.
class TemporaryFile {
  public:
    explicit TemporaryFile(std::wstring path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::DeleteFileW(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::wstring& path() const { return path_; }
    void Keep() { path_.clear(); }

  private:
    std::wstring path_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

// The path of the file that an existing `path` finally names, links followed.
std::wstring FinalPath(const std::wstring& path) {
    Handle file(::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) {
        return path;
    }
    std::wstring final(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            file.get(), final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
        if (length == 0) {
            return path;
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

HANDLE CreateTemporary(const std::wstring& target, std::wstring& name) {
    static std::atomic<unsigned> counter{0};
    const std::size_t split = DirectoryEnd(target);
    const std::wstring stem = target.substr(split, 64);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target.substr(0, split) + L"." + stem + L"." +
               std::to_wstring(::GetCurrentProcessId()) + L"." +
               std::to_wstring(counter.fetch_add(1)) + L"." + std::to_wstring(::GetTickCount()) +
               L".tmp";
        const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// Writes `bytes` over the open file: the fallback where the directory allows
// no new file. Writes first and truncates after.
bool RewriteInPlace(HANDLE file, std::string_view bytes) {
    LARGE_INTEGER start{};
    return ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && WriteAll(file, bytes) &&
           ::SetEndOfFile(file) && ::FlushFileBuffers(file);
}

}  // namespace

FileContents ReadWholeFile(const char* path) {
    FileContents contents;
    const std::optional<std::wstring> wide = Widen(path);
    if (!wide) {
        contents.status = ReadStatus::Unreadable;
        return contents;
    }
    Handle file(::CreateFileW(wide->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = ::GetLastError();
        contents.status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                              ? ReadStatus::Missing
                              : ReadStatus::Unreadable;
        return contents;
    }
    contents.status = ReadStatus::Unreadable;
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        return contents;
    }
    std::string bytes;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
        bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    }
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            return contents;
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, got);
    }
    contents.status = ReadStatus::Ok;
    contents.bytes = std::move(bytes);
    return contents;
}

bool ReplaceFileDurably(const char* path, std::string_view bytes) {
    const std::optional<std::wstring> wide = Widen(path);
    if (!wide) {
        return false;
    }
    const std::wstring target = FinalPath(*wide);
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            return false;
        }
    }
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    // The explicit test of writability: a file the process may not write
    // (read-only attribute, access control) is never replaced.
    Handle original;
    if (exists) {
        original.Reset(::CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!original.valid()) {
            return false;
        }
    }

    std::wstring temporaryName;
    Handle temporary(CreateTemporary(target, temporaryName));
    if (!temporary.valid()) {
        return exists && ::GetLastError() == ERROR_ACCESS_DENIED &&
               RewriteInPlace(original.get(), bytes);
    }
    TemporaryFile guard(temporaryName);
    if (!WriteAll(temporary.get(), bytes) || !::FlushFileBuffers(temporary.get()) ||
        !temporary.Close()) {
        return false;
    }
    if (exists) {
        ::SetFileAttributesW(guard.path().c_str(), attributes);
    }
    original.Close();
    if (!::MoveFileExW(guard.path().c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return false;
    }
    guard.Keep();
    return true;
}

}  // namespace protoreg::platform
