// clang-format off
// windows.h first: the other system headers need what it declares.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
// clang-format on

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "FileErrors.h"
#include "Messages.h"
#include "System.h"
#include "platform/NarrowText.h"
#include "registry/Files.h"
#include "text/Utf.h"

namespace protoreg::tool {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (valid()) {
            ::CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

  private:
    HANDLE handle_;
};

// UTF-16 as UTF-8.
std::string Utf8Of(const wchar_t* wide, std::size_t size) {
    return text::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide), size));
}

// The system's words for the error code `error` (from GetLastError), as
// UTF-8, without the full stop and line break the system ends them with.
std::string ErrorText(DWORD error) {
    wchar_t* words = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    std::string text = length > 0 ? Utf8Of(words, length) : std::string();
    ::LocalFree(words);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    if (text.empty()) {
        return "system error " + std::to_string(error);
    }
    return text;
}

std::optional<std::wstring> Widen(const std::string& narrow) {
    return platform::NarrowToWide(narrow);
}

std::optional<std::string> Narrow(const std::wstring& wide) {
    return platform::WideToNarrow(wide);
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
    const std::optional<std::wstring> wide = Widen(path);
    if (!wide || path.empty()) {
        return path;
    }
    const DWORD size = ::GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    std::wstring full(size, L'\0');
    const DWORD got = ::GetFullPathNameW(wide->c_str(), size, full.data(), nullptr);
    if (got == 0 || got >= size) {
        return path;
    }
    full.resize(got);
    return Narrow(full).value_or(path);
}

bool ReadJournalFile(const std::string& path, std::string& bytes, std::string& problem) {
    return ReadInput(path, bytes, problem);
}

AppendFile::~AppendFile() {
    if (handle_ != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

bool AppendFile::Open(const std::string& path, std::string& problem) {
    const std::optional<std::wstring> wide = Widen(path);
    if (!wide) {
        problem = ErrorText(static_cast<int>(ERROR_INVALID_NAME));
        return false;
    }
    const HANDLE file =
        ::CreateFileW(wide->c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = ErrorText(static_cast<int>(::GetLastError()));
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        problem = "not a regular file";
        ::CloseHandle(file);
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool AppendFile::Append(std::string_view bytes, std::string& problem) {
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    // Where the line starts: a line written in part is cut off again, so
    // that the journal holds whole lines only.
    LARGE_INTEGER start{};
    const bool sized = ::GetFileSizeEx(file, &start) != 0;
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(
            std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
            problem = ErrorText(static_cast<int>(::GetLastError()));
            FILE_END_OF_FILE_INFO end{};
            end.EndOfFile = start;
            if (sized) {
                static_cast<void>(
                    ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end));
            }
            return false;
        }
        bytes.remove_prefix(written);
    }
    if (!::FlushFileBuffers(file)) {
        problem = ErrorText(static_cast<int>(::GetLastError()));
        return false;
    }
    return true;
}

namespace {

// The attributes of the file at `path`; INVALID_FILE_ATTRIBUTES, with the
// error code in `error`, where it cannot be looked at.
DWORD AttributesOf(const std::string& path, DWORD& error) {
    const std::optional<std::wstring> wide = Widen(path);
    if (!wide) {
        error = ERROR_INVALID_NAME;
        return INVALID_FILE_ATTRIBUTES;
    }
    const DWORD attributes = ::GetFileAttributesW(wide->c_str());
    error = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_SUCCESS;
    return attributes;
}

// Opens the file at `path` with `access`, or gives the error code.
HANDLE OpenFile(const std::string& path, DWORD access, DWORD& error, DWORD flags = 0) {
    const std::optional<std::wstring> wide = Widen(path);
    if (!wide) {
        error = ERROR_INVALID_NAME;
        return INVALID_HANDLE_VALUE;
    }
    const HANDLE file = ::CreateFileW(wide->c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    error = file == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    return file;
}

// Reads `file` to its end into `bytes`. A pipe whose writer has gone ends
// the read.
// Reads `file` to its end into `bytes`, up to the most bytes the library
// holds of a file: a stream without end fails there rather than take all
// memory.
bool ReadToEnd(HANDLE file, std::string& bytes, std::string& problem) {
    const std::size_t limit = registry::MostBytesHeld();
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
                return true;
            }
            problem = "cannot read: " + ErrorText(error);
            return false;
        }
        if (got == 0 && ::GetFileType(file) != FILE_TYPE_PIPE) {
            return true;
        }
        if (got == 0) {
            continue;  // a message of no bytes on a pipe
        }
        if (got > limit - bytes.size()) {
            problem = StreamTooLarge();
            return false;
        }
        bytes.append(buffer, got);
    }
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
           ::GetConsoleMode(handle, &mode) != 0;
}

// The console's output code page before the tool set it to UTF-8; 0 when
// the tool left it alone.
UINT consolePage = 0;

void RestoreConsolePage() {
    if (consolePage != 0) {
        ::SetConsoleOutputCP(consolePage);
    }
}

BOOL WINAPI OnInterrupt(DWORD) {
    RestoreConsolePage();
    return FALSE;  // and end as the system ends a program
}

}  // namespace

std::vector<std::string> Arguments(int, char**) {
    // The arguments as the system keeps them, in UTF-16: those the C
    // runtime gives are already converted, with characters the ANSI code
    // page lacks replaced.
    int count = 0;
    LPWSTR* const wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        Fail(kUsage, "cannot read the command line: " + ErrorText(::GetLastError()));
    }
    std::vector<std::wstring> all(wide, wide + count);
    ::LocalFree(wide);
    std::vector<std::string> args;
    for (std::size_t i = 1; i < all.size(); ++i) {
        std::optional<std::string> narrow = Narrow(all[i]);
        if (!narrow) {
            Fail(kUsage, "argument " + std::to_string(i) + " ('" +
                             Shown(Utf8Of(all[i].data(), all[i].size())) +
                             "') holds characters that the ANSI code page (" +
                             std::to_string(::GetACP()) +
                             ") cannot hold; protoreg.exe takes names and paths in it");
        }
        args.push_back(std::move(*narrow));
    }
    return args;
}

void SetUpStreams() {
    // Lists of names, steps and files on standard input are read byte for
    // byte; text output keeps the C runtime's text mode, which ends lines
    // with CR LF.
    ::_setmode(_fileno(stdin), _O_BINARY);
    // A console shows what the tool writes, UTF-8, as UTF-8 while the tool
    // runs; it gets its own code page back when the tool ends or is
    // interrupted. Output to a file or a pipe is UTF-8 as it is.
    const bool console =
        IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE)) || IsConsole(::GetStdHandle(STD_ERROR_HANDLE));
    const UINT page = console ? ::GetConsoleOutputCP() : 0;
    if (platform::NarrowIsUtf8() && page != 0 && page != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        consolePage = page;
        std::atexit(RestoreConsolePage);
        ::SetConsoleCtrlHandler(OnInterrupt, TRUE);
    }
}

void ExactOutput() {
    std::fflush(stdout);
    ::_setmode(_fileno(stdout), _O_BINARY);
}

std::string OutputErrorText() {
    // The C runtime keeps the system's error code of a failed write.
    const unsigned long error = _doserrno;
    if (error != 0) {
        return ErrorText(static_cast<DWORD>(error));
    }
    return std::strerror(errno != 0 ? errno : EIO);
}

std::size_t SetUpLimits() {
    return 0;  // handles are limited by memory only
}

std::string ErrorText(int error) {
    return ErrorText(static_cast<DWORD>(error));
}

std::string UserName(unsigned uid) {
    return "user " + std::to_string(uid);  // Windows names no owner by a number
}

bool IsRegularFile(const std::string& path) {
    DWORD error = ERROR_SUCCESS;
    const DWORD attributes = AttributesOf(path, error);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

StreamRead ReadStream(const std::string& path, std::string& bytes, std::string& problem) {
    bytes.clear();
    if (path == "-") {
        return ReadToEnd(::GetStdHandle(STD_INPUT_HANDLE), bytes, problem) ? StreamRead::Read
                                                                           : StreamRead::Failed;
    }
    DWORD error = ERROR_SUCCESS;
    const DWORD attributes = AttributesOf(path, error);
    // A file, a directory or nothing is for the library to read; a pipe
    // (\\.\pipe\NAME) or a device has attributes of its own or none.
    const bool device = attributes != INVALID_FILE_ATTRIBUTES
                            ? (attributes & FILE_ATTRIBUTE_DEVICE) != 0
                            : path.rfind("\\\\.\\", 0) == 0;
    if (!device) {
        return StreamRead::NotAStream;
    }
    const Handle stream(OpenFile(path, GENERIC_READ, error));
    if (!stream.valid()) {
        problem = "cannot read: " + ErrorText(error);
        return StreamRead::Failed;
    }
    const DWORD type = ::GetFileType(stream.get());
    if (type == FILE_TYPE_DISK) {
        return StreamRead::NotAStream;
    }
    if (type != FILE_TYPE_PIPE && !(type == FILE_TYPE_CHAR && IsConsole(stream.get()))) {
        problem = "not a regular file";
        return StreamRead::Failed;
    }
    return ReadToEnd(stream.get(), bytes, problem) ? StreamRead::Read : StreamRead::Failed;
}

unsigned ProcessorsAvailable() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) {
        return 1;
    }
    unsigned count = 0;
    for (; process != 0; process &= process - 1) {
        ++count;
    }
    return count;
}

bool ErrorIsTerminal() {
    return IsConsole(::GetStdHandle(STD_ERROR_HANDLE));
}

bool OutputIsTerminal() {
    return IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE));
}

std::size_t TerminalWidth() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 1) {
            return static_cast<std::size_t>(width);
        }
    }
    return 80;
}

}  // namespace protoreg::tool
