#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>

#include "RunTool.h"
#include "support/TestFiles.h"

namespace protoreg::testing {

namespace {

// The tests' text, UTF-8, as UTF-16.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    const int size = static_cast<int>(utf8.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

// One argument as the command line holds it, for CommandLineToArgvW and the
// C runtime to read back as it was: quoted, with the backslashes before a
// quote doubled.
std::wstring Quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// protoreg.exe, beside the test program in the build's bin folder.
std::wstring ToolPath() {
    std::wstring path(32768, L'\0');
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"protoreg.exe";
}

// A handle that the tool inherits as a standard stream.
HANDLE Inherited(const std::string& path, DWORD access, DWORD creation) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return ::CreateFileW(Wide(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, creation,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The name of a NAME=VALUE setting, upper-cased as Windows compares them.
std::wstring NameOf(const std::wstring& setting) {
    std::wstring name = setting.substr(0, setting.find(L'=', 1));
    for (wchar_t& c : name) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    return name;
}

// This process's environment with `settings` (NAME=VALUE) in place of the
// variables of those names, as CreateProcessW takes it.
std::wstring EnvironmentWith(const std::vector<std::string>& settings) {
    std::vector<std::wstring> given;
    std::vector<std::wstring> names;
    for (const std::string& setting : settings) {
        given.push_back(Wide(setting));
        names.push_back(NameOf(given.back()));
    }
    std::wstring block;
    wchar_t* const current = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = current; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        if (std::find(names.begin(), names.end(), NameOf(entry)) == names.end()) {
            block.append(entry);
            block += L'\0';
        }
    }
    ::FreeEnvironmentStringsW(current);
    for (const std::wstring& setting : given) {
        block += setting;
        block += L'\0';
    }
    return block + L'\0';
}

// Starts the tool with `args` and the standard streams given; null when it
// cannot start.
HANDLE Start(const std::vector<std::string>& args, HANDLE in, HANDLE out, HANDLE err,
             const std::vector<std::string>& environment) {
    const std::wstring tool = ToolPath();
    std::wstring commandLine = Quoted(tool);
    for (const std::string& arg : args) {
        commandLine += L" " + Quoted(Wide(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::wstring block = EnvironmentWith(environment);
    // Wine, with many programs starting at once, now and then fails a start
    // with ERROR_INTERNAL_ERROR before the program runs at all; such a start
    // is tried again, a few times. Any other failure is the test's.
    for (int attempt = 1;; ++attempt) {
        if (::CreateProcessW(tool.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT, block.data(), nullptr, &startup,
                             &process)) {
            break;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 3) {
            ADD_FAILURE() << "protoreg.exe did not start: error " << error;
            return nullptr;
        }
        ::Sleep(100);
    }
    ::CloseHandle(process.hThread);
    return process.hProcess;
}

// The text as a reader of its lines sees it: each CR LF as LF.
std::string AsLines(const std::string& raw) {
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\r' || i + 1 == raw.size() || raw[i + 1] != '\n') {
            text += raw[i];
        }
    }
    return text;
}

}  // namespace

ToolResult RunToolWith(const std::vector<std::string>& args, bool unprivileged,
                       const std::vector<std::string>& environment, const std::string* input) {
    ToolResult result;
    if (unprivileged) {
        result.err = "no unprivileged runs on Windows";
        return result;
    }
    TempDir capture;
    const std::string outPath = capture / "out";
    const std::string errPath = capture / "err";
    const std::string inPath = capture / "in";
    WriteFile(inPath, input != nullptr ? *input : std::string());
    const HANDLE in = Inherited(inPath, GENERIC_READ, OPEN_EXISTING);
    const HANDLE out = Inherited(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = Inherited(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE child = Start(args, in, out, err, environment);
    ::CloseHandle(in);
    ::CloseHandle(out);
    ::CloseHandle(err);
    result.status = WaitForTool(child);
    result.rawOut = ReadFile(outPath);
    result.rawErr = ReadFile(errPath);
    result.out = AsLines(result.rawOut);
    result.err = AsLines(result.rawErr);
    return result;
}

ToolResult RunToolOnTerminal(const std::vector<std::string>&) {
    ToolResult result;
    result.status = kNoTerminal;  // a console cannot be captured as a pseudo-terminal can
    return result;
}

ToolProcess StartTool(const std::vector<std::string>& args) {
    const HANDLE null = Inherited("NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    const HANDLE child = Start(args, null, null, null, {});
    ::CloseHandle(null);
    return child;
}

int WaitForTool(ToolProcess child) {
    if (child == nullptr) {
        return -1;
    }
    DWORD status = 0;
    const bool exited = ::WaitForSingleObject(child, INFINITE) == WAIT_OBJECT_0 &&
                        ::GetExitCodeProcess(child, &status) != 0;
    ::CloseHandle(child);
    return exited ? static_cast<int>(status) : -1;
}

}  // namespace protoreg::testing
