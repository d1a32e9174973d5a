// protoreg: inspect and edit protocol settings files from the shell.
//
// A host of libprotoreg like any other for the lists and their rules (the
// public CMultiUser interface); for the raw values of the file, the new text
// of a dry run and the file's sections it uses the project's profile code.
// Output goes to stdout, messages to stderr. Exit status: 0 success, 1 a
// "no" from check, 2 a usage error, 3 a file that cannot be read or written
// (or a save that did not take).
#include <fcntl.h>
#include <protoreg/MultiUser.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Diff.h"
#include "platform/FileSystem.h"
#include "platform/NarrowText.h"
#include "profile/ProfileEncoding.h"
#include "profile/ProfileFile.h"
#include "profile/ProfileText.h"

namespace {

namespace platform = protoreg::platform;
namespace profile = protoreg::profile;

constexpr int kSuccess = 0;
constexpr int kNegative = 1;
constexpr int kUsage = 2;
constexpr int kFileError = 3;

// ---- Lists ------------------------------------------------------------------

struct ListRef {
    const char* name;
    CStringArray CMultiUser::*list;
    void (CMultiUser::*set)(CString);
    CString (CMultiUser::*text)();
    const char* key;  // its key in section "General"
};

const ListRef kLists[] = {
    {"multi", &CMultiUser::multiTypes, &CMultiUser::SetMultiTypes, &CMultiUser::GetMultiTypes,
     "AdditionalTypes"},
    {"active", &CMultiUser::activeTypes, &CMultiUser::SetActiveTypes, &CMultiUser::GetActiveTypes,
     "ActiveTypes"},
    {"generate", &CMultiUser::generateTypes, &CMultiUser::SetGenerateTypes,
     &CMultiUser::GetGenerateTypes, "GenerateTypes"},
    {"recorded", &CMultiUser::recordedProtocols, &CMultiUser::SetRecordedProtocols,
     &CMultiUser::GetRecordedProtocols, "RecordedProtocols"},
};

const ListRef* FindList(const std::string& name) {
    for (const ListRef& list : kLists) {
        if (name == list.name) {
            return &list;
        }
    }
    return nullptr;
}

bool Holds(const CStringArray& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

void RemoveEvery(CStringArray& list, const std::string& name) {
    list.erase(std::remove(list.begin(), list.end(), name), list.end());
}

// ---- Messages ---------------------------------------------------------------

struct Failure {
    int status;
};

[[noreturn]] void Fail(int status, const std::string& message, const char* command = nullptr) {
    std::cerr << "protoreg: " << message << '\n';
    if (status == kUsage) {
        std::cerr << "Try 'protoreg " << (command != nullptr ? std::string(command) + " " : "")
                  << "--help' for more information.\n";
    }
    throw Failure{status};
}

void Warn(const std::string& message) {
    std::cerr << "protoreg: warning: " << message << '\n';
}

// ---- Options and the command table ----------------------------------------

enum Option : unsigned {
    kHelp = 1u << 0,
    kJson = 1u << 1,
    kQuiet = 1u << 2,
    kNull = 1u << 3,
    kCreate = 1u << 4,
    kDryRun = 1u << 5,
};

struct OptionName {
    const char* spelling;
    Option option;
};

const OptionName kOptionNames[] = {
    {"-h", kHelp},       {"--help", kHelp}, {"--json", kJson},     {"-q", kQuiet},
    {"--quiet", kQuiet}, {"-z", kNull},     {"--create", kCreate}, {"--dry-run", kDryRun},
};

struct Invocation;
using Handler = int (*)(const Invocation&);

struct Command {
    const char* name;
    const char* operands;  // as the usage line shows them
    std::size_t minOperands;
    std::size_t maxOperands;  // kMany: no limit
    unsigned options;         // beyond --help
    const char* help;
    Handler run;
};

constexpr std::size_t kMany = ~std::size_t{0};

struct Invocation {
    const Command* command = nullptr;
    unsigned options = 0;
    std::vector<std::string> operands;  // after the command's name

    bool Has(Option option) const { return (options & option) != 0; }
    const std::string& Path() const { return operands[0]; }
};

// ---- Reading files ----------------------------------------------------------

// What a read of the file found.
struct FileState {
    bool exists = false;
    bool hasGeneral = false;
    bool hasExtraTypes = false;  // "ExtraKeys" with a non-empty AdditionalTypes
    std::string extraTypes;
    std::string bytes;                // the whole file
    profile::DecodedProfile decoded;  // its encoding, and a UTF-16 file's text

    std::string_view Text() const { return decoded.Text(bytes); }
};

std::string Errno(int error) {
    return std::strerror(error);
}

// Reads the file at `path` whole, or fails with a message that names the
// cause. A missing file is left to the caller.
FileState ReadState(const std::string& path) {
    FileState state;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return state;
        }
        Fail(kFileError, path + ": " + Errno(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        Fail(kFileError, path + ": not a regular file");
    }
    platform::FileSnapshot snapshot = platform::FileSnapshot::OpenForReading(path.c_str());
    if (snapshot.status() == platform::ReadStatus::Missing) {
        return state;
    }
    if (snapshot.status() != platform::ReadStatus::Ok || !snapshot.ReadAll()) {
        const int error = ::access(path.c_str(), R_OK) != 0 ? errno : EIO;
        Fail(kFileError, path + ": cannot read: " + Errno(error));
    }
    state.exists = true;
    state.bytes = std::string(snapshot.bytes());
    state.decoded = profile::DecodeProfile(state.bytes);
    const std::string_view text = state.Text();
    profile::SectionLookup general("General", {});
    profile::SectionLookup extra("ExtraKeys", {"AdditionalTypes"});
    profile::ScanProfile(text, {&general, &extra});
    state.hasGeneral = general.Found();
    if (const auto value = extra.Value(0); value && !value->empty()) {
        state.hasExtraTypes = true;
        state.extraTypes = std::string(*value);  // for messages only
    }
    return state;
}

// The raw values of the four keys of "General", in the host's narrow text.
std::vector<std::optional<std::string>> RawValues(const std::string& path) {
    profile::ProfileFile file = profile::ProfileFile::Open(path.c_str());
    profile::SectionLookup general("General",
                                   {kLists[0].key, kLists[1].key, kLists[2].key, kLists[3].key});
    std::vector<std::optional<std::string>> values(std::size(kLists));
    if (!file.Scan({&general}, [&general] { return general.Done(); })) {
        return values;
    }
    for (std::size_t i = 0; i < std::size(kLists); ++i) {
        if (const auto value = general.Value(i)) {
            std::string storage;
            values[i] = std::string(file.Narrow(*value, storage));
        }
    }
    return values;
}

void WarnIfNotSettings(const std::string& path, const FileState& state) {
    if (state.exists && !state.hasGeneral && !state.hasExtraTypes) {
        Warn(path +
             ": no section \"General\" and no \"ExtraKeys\" types: is this a settings file?");
    }
}

// ---- Output -----------------------------------------------------------------

// Writes `text` as a JSON string. Valid UTF-8 passes through; control
// characters are escaped; any other byte b becomes \udcXX (XX = b), so that
// every name is given exactly.
void WriteJsonString(std::ostream& out, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    out << '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            out << '\\' << static_cast<char>(byte);
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            out << "\\u00" << kHex[byte >> 4] << kHex[byte & 0xF];
            ++i;
        } else if (const std::size_t length = profile::Utf8SequenceLength(text, i); length > 0) {
            out.write(text.data() + i, static_cast<std::streamsize>(length));
            i += length;
        } else {
            out << "\\udc" << kHex[byte >> 4] << kHex[byte & 0xF];
            ++i;
        }
    }
    out << '"';
}

void WriteJsonArray(std::ostream& out, const CStringArray& names) {
    out << '[';
    const char* separator = "";
    for (const std::string& name : names) {
        out << separator;
        WriteJsonString(out, name);
        separator = ", ";
    }
    out << ']';
}

// A failed write of standard output (a full disk, a closed pipe) is an
// error like any other.
int Finish(int status) {
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::cerr << "protoreg: cannot write the output: " << Errno(errno != 0 ? errno : EIO)
                  << '\n';
        return kFileError;
    }
    return status;
}

// ---- Checks of the operands ---------------------------------------------

// A type name the list text can hold: not empty, no comma, CR or LF. Blanks
// at either end are kept, with a warning.
void CheckName(const std::string& name, const Command& command) {
    if (name.empty()) {
        Fail(kUsage, "a type name cannot be empty", command.name);
    }
    if (name.find_first_of(",\r\n") != std::string::npos) {
        Fail(kUsage,
             "type name '" + name +
                 "' holds a comma or a line break, which the list text cannot "
                 "hold",
             command.name);
    }
    if (std::string_view(" \t\v\f").find(name.front()) != std::string_view::npos ||
        std::string_view(" \t\v\f").find(name.back()) != std::string_view::npos) {
        Warn("type name '" + name + "' has blanks at an end; it is kept as given");
    }
}

// A list's text for `set`: names as CheckName wants them, cut at commas.
void CheckListText(const std::string& text, const ListRef& list, const Command& command) {
    if (text.empty()) {
        if (list.list == &CMultiUser::recordedProtocols) {
            return;  // the recorded list takes the empty text
        }
        Fail(kUsage,
             std::string("the ") + list.name +
                 " list cannot be emptied: the library ignores empty text for it",
             command.name);
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        CheckName(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
            command);
        if (comma == std::string::npos) {
            return;
        }
        start = comma + 1;
    }
}

const ListRef& ListOperand(const Invocation& call, std::size_t index) {
    const ListRef* list = FindList(call.operands[index]);
    if (list == nullptr) {
        Fail(
            kUsage,
            "unknown list '" + call.operands[index] + "' (use multi, active, generate or recorded)",
            call.command->name);
    }
    return *list;
}

// ---- Readers: show, check, get ----------------------------------------------

void LoadForReading(const std::string& path, CMultiUser& user) {
    const FileState state = ReadState(path);
    if (!state.exists) {
        Fail(kFileError, path + ": no such file");
    }
    WarnIfNotSettings(path, state);
    user.LoadTypes(path.c_str());
}

int RunShow(const Invocation& call) {
    CMultiUser user;
    LoadForReading(call.Path(), user);
    if (call.Has(kJson)) {
        std::cout << '{';
        const char* separator = "";
        for (const ListRef& list : kLists) {
            std::cout << separator << '"' << list.name << "\": ";
            WriteJsonArray(std::cout, user.*list.list);
            separator = ", ";
        }
        std::cout << "}\n";
        return kSuccess;
    }
    for (const ListRef& list : kLists) {
        const std::string label =
            std::string(list.name) + " (" + std::to_string((user.*list.list).size()) + "):";
        std::cout << label << std::string(label.size() < 16 ? 16 - label.size() : 1, ' ')
                  << (user.*list.text)() << '\n';
    }
    return kSuccess;
}

int RunCheck(const Invocation& call) {
    CMultiUser user;
    LoadForReading(call.Path(), user);
    const std::string& type = call.operands[1];
    int hidden = 0;
    const bool known = user.IsInTypes(type, hidden) == 1;
    const bool active = user.IsActiveType(type) == 1;
    const bool generate = user.IsGenerateType(type) == 1;
    const auto yes = [](bool answer) { return answer ? "yes" : "no"; };
    const auto json = [](bool answer) { return answer ? "true" : "false"; };
    if (call.Has(kJson)) {
        std::cout << "{\"type\": ";
        WriteJsonString(std::cout, type);
        std::cout << ", \"known\": " << json(known) << ", \"active\": " << json(active)
                  << ", \"generate\": " << json(generate) << "}\n";
    } else if (!call.Has(kQuiet)) {
        std::cout << "known:    " << yes(known) << '\n'
                  << "active:   " << yes(active) << '\n'
                  << "generate: " << yes(generate) << '\n';
    }
    return known ? kSuccess : kNegative;
}

int RunGet(const Invocation& call) {
    const ListRef& list = ListOperand(call, 1);
    CMultiUser user;
    LoadForReading(call.Path(), user);
    const char end = call.Has(kNull) ? '\0' : '\n';
    for (const std::string& name : user.*list.list) {
        std::cout << name << end;
    }
    return kSuccess;
}

// ---- Editors ---------------------------------------------------------------

// Holds an exclusive flock on the directory of the settings file from the
// load to the end of the save, so that edits of one file by several runs
// take turns and none is lost. The kernel releases it when the process ends.
class DirectoryLock {
  public:
    explicit DirectoryLock(const std::string& path) : dir_(DirectoryOf(path)) {
        fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            const int error = errno;
            Fail(kFileError, path + ": " +
                                 (error == ENOENT ? "the directory " + dir_ + " does not exist"
                                  : error == ENOTDIR
                                      ? dir_ + " is not a directory"
                                      : "cannot open the directory " + dir_ + ": " + Errno(error)));
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                ::close(fd_);
                Fail(kFileError,
                     path + ": cannot lock the directory " + dir_ + ": " + Errno(error));
            }
        }
    }
    ~DirectoryLock() { ::close(fd_); }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    const std::string& Directory() const { return dir_; }

  private:
    static std::string DirectoryOf(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    }

    std::string dir_;
    int fd_ = -1;
};

// Why a save of `path` in `dir` may not have taken, as far as the file
// system tells.
std::string SaveProblem(const std::string& path, const std::string& dir, bool existed) {
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) == 0) {
        if ((fs.f_flag & ST_RDONLY) != 0) {
            return "read-only file system";
        }
        if (fs.f_bavail == 0) {
            return "no space left on device";
        }
    }
    if (existed && ::access(path.c_str(), W_OK) != 0) {
        return "permission denied (the file is not writable)";
    }
    if (!existed && ::access(dir.c_str(), W_OK | X_OK) != 0) {
        return "permission denied (the directory " + dir + " is not writable)";
    }
    return "the file does not hold the new values";
}

// Which of the lists a load refills held names before the edit.
struct Refillable {
    bool multi;
    bool generate;
};

// Refuses an edit that would empty a list that a load then refills: the file
// cannot hold such an empty list.
void CheckNoRefill(const Refillable& before, const CMultiUser& after, const FileState& state,
                   const Command& command) {
    if (before.generate && after.generateTypes.empty() && !after.activeTypes.empty()) {
        Fail(kUsage,
             "this would empty the generate list, and a file with an empty generate list reads "
             "as if every active type were marked for generation; mark another type for "
             "generation first, or switch the types off",
             command.name);
    }
    if (before.multi && after.multiTypes.empty() && state.hasExtraTypes) {
        Fail(kUsage,
             "this would empty the multi list, and a file with an empty multi list takes its "
             "types from \"ExtraKeys\" (" +
                 state.extraTypes + "); add another type first, or edit \"ExtraKeys\"",
             command.name);
    }
}

// The four values a save of `user` writes.
std::vector<std::string> ValuesOf(CMultiUser& user) {
    std::vector<std::string> values;
    for (const ListRef& list : kLists) {
        values.push_back((user.*list.text)());
    }
    return values;
}

// What the file becomes when `values` are saved into `state`, as text lines.
std::string NewText(const FileState& state, const std::vector<std::string>& values) {
    std::vector<profile::ProfileEntry> entries;
    for (std::size_t i = 0; i < values.size(); ++i) {
        entries.push_back({kLists[i].key, values[i]});
    }
    const std::string_view text = state.Text();
    const bool utf8 = state.decoded.encoding != profile::ProfileEncoding::Bytes;
    if (utf8 && !platform::kNarrowIsUtf8) {
        for (profile::ProfileEntry& entry : entries) {
            entry.value = platform::NarrowToUtf8(entry.value).value_or(entry.value);
        }
    }
    const auto edited = profile::EditProfile(text, "General", entries);
    return edited ? edited->Join() : std::string(text);
}

// Loads, changes with `change`, checks and saves; the common part of every
// edit.
template <typename Change>
int Edit(const Invocation& call, Change change) {
    const std::string& path = call.Path();
    std::optional<DirectoryLock> lock;
    if (!call.Has(kDryRun)) {
        lock.emplace(path);
    }
    const FileState state = ReadState(path);
    if (!state.exists && !call.Has(kCreate)) {
        Fail(kFileError, path + ": no such file (use --create to create it)");
    }
    if (state.exists && !state.hasGeneral && !state.hasExtraTypes && !call.Has(kCreate)) {
        Fail(kFileError, path +
                             ": no section \"General\" and no \"ExtraKeys\" types: not a settings "
                             "file? (use --create to add the section)");
    }
    CMultiUser user;
    if (state.exists) {
        user.LoadTypes(path.c_str());
    }
    const Refillable before{!user.multiTypes.empty(), !user.generateTypes.empty()};
    change(user);
    CheckNoRefill(before, user, state, *call.command);

    const std::vector<std::string> values = ValuesOf(user);
    if (state.decoded.encoding == profile::ProfileEncoding::Utf16Le ||
        state.decoded.encoding == profile::ProfileEncoding::Utf16Be) {
        for (const std::string& value : values) {
            if (!platform::NarrowToUtf8(value)) {
                Fail(kUsage,
                     "'" + value + "' cannot be stored in " + path +
                         ", a UTF-16 file: it is not UTF-8 text",
                     call.command->name);
            }
        }
    }
    if (call.Has(kDryRun)) {
        std::cout << protoreg::tool::UnifiedDiff(state.Text(), NewText(state, values), path);
        return kSuccess;
    }

    user.SaveTypes(path.c_str());
    // The save took when the file holds exactly the values meant.
    const std::vector<std::optional<std::string>> saved = RawValues(path);
    bool took = true;
    for (std::size_t i = 0; i < values.size(); ++i) {
        took = took && saved[i] == values[i];
    }
    if (!took) {
        const std::string& dir = lock->Directory();
        std::string message =
            path + ": the changes could not be saved: " + SaveProblem(path, dir, state.exists);
        struct stat st {};
        const bool exists = ::stat(path.c_str(), &st) == 0;
        if (exists == state.exists && (!exists || ReadState(path).bytes == state.bytes)) {
            message += "; the file is as it was";
        }
        Fail(kFileError, message);
    }
    CMultiUser reloaded;
    reloaded.LoadTypes(path.c_str());
    for (std::size_t i = 0; i < std::size(kLists); ++i) {
        const ListRef& list = kLists[i];
        if ((reloaded.*list.text)() != values[i]) {
            Warn(std::string("the ") + list.name + " list reads back as '" +
                 (reloaded.*list.text)() + "', as the load rules say (see 'protoreg " +
                 call.command->name + " --help')");
        }
    }
    return kSuccess;
}

std::vector<std::string> TypeOperands(const Invocation& call, std::size_t first) {
    std::vector<std::string> types(call.operands.begin() + static_cast<long>(first),
                                   call.operands.end());
    for (const std::string& type : types) {
        CheckName(type, *call.command);
    }
    return types;
}

void Enable(CMultiUser& user, const std::string& type) {
    user.SetType(type, 1);
}
void Disable(CMultiUser& user, const std::string& type) {
    do {
        user.SetType(type, 0);
    } while (user.IsActiveType(type) == 1);
}
void Mark(CMultiUser& user, const std::string& type) {
    user.SetGenerateType(type, 1);
}
void Unmark(CMultiUser& user, const std::string& type) {
    while (user.IsGenerateType(type) == 1) {
        user.SetGenerateType(type, 0);
    }
}

template <void (*Apply)(CMultiUser&, const std::string&)>
int RunForEachType(const Invocation& call) {
    const std::vector<std::string> types = TypeOperands(call, 1);
    return Edit(call, [&types](CMultiUser& user) {
        for (const std::string& type : types) {
            Apply(user, type);
        }
    });
}

int RunAdd(const Invocation& call) {
    const ListRef& list = ListOperand(call, 1);
    const std::vector<std::string> types = TypeOperands(call, 2);
    return Edit(call, [&](CMultiUser& user) {
        for (const std::string& type : types) {
            if (list.list == &CMultiUser::activeTypes) {
                Enable(user, type);
            } else if (list.list == &CMultiUser::generateTypes) {
                Mark(user, type);
            } else if (!Holds(user.*list.list, type)) {
                (user.*list.list).push_back(type);
            }
        }
    });
}

int RunRemove(const Invocation& call) {
    const ListRef& list = ListOperand(call, 1);
    const std::vector<std::string> types = TypeOperands(call, 2);
    return Edit(call, [&](CMultiUser& user) {
        for (const std::string& type : types) {
            if (list.list == &CMultiUser::activeTypes) {
                Disable(user, type);
            } else if (list.list == &CMultiUser::generateTypes) {
                Unmark(user, type);
            } else if (list.list == &CMultiUser::multiTypes) {
                // No active or generate name may be unknown.
                RemoveEvery(user.multiTypes, type);
                RemoveEvery(user.activeTypes, type);
                RemoveEvery(user.generateTypes, type);
            } else {
                RemoveEvery(user.*list.list, type);
            }
        }
    });
}

int RunSet(const Invocation& call) {
    const ListRef& list = ListOperand(call, 1);
    const std::string& text = call.operands[2];
    CheckListText(text, list, *call.command);
    return Edit(call, [&](CMultiUser& user) { (user.*list.set)(text); });
}

// ---- Help -------------------------------------------------------------------

const char kListsNote[] =
    "\n"
    "LIST is multi (every type of the configuration), active, generate (the\n"
    "types marked for generation) or recorded (the recorded protocols).\n";

const char kEditNote[] =
    "\n"
    "An edit loads the file, changes the lists and saves all four back, so\n"
    "what the load made of the file is written to it: a missing generate list\n"
    "is saved as a copy of the active list, \"ExtraKeys\" types as the multi\n"
    "and active lists, and with Type=Multi, KXWeb as SAP_Web when SapGui is\n"
    "known too. --dry-run shows it. An edit that would empty the generate\n"
    "list (or the multi list, where \"ExtraKeys\" has types) is refused: the\n"
    "file cannot hold that empty list, a load refills it.\n"
    "\n"
    "Nothing else in the file changes. The file is normally replaced in one\n"
    "atomic step (owner, permissions, ACL and attributes kept), so a crash\n"
    "leaves the old file or the new one. It is rewritten in place instead when\n"
    "it has several hard links, when a new file could not keep its owner,\n"
    "group, ACL or attributes (another user's file), or when its directory\n"
    "refuses a new file or the rename. A full disk then fails before any old\n"
    "byte changes, but a crash in the middle of that write can leave a mix of\n"
    "old and new contents.\n"
    "\n"
    "An edit holds an exclusive flock on the directory of FILE from its load\n"
    "to its save, so that edits of one file take turns; after saving, it reads\n"
    "the four values back and fails (status 3) unless they are the new ones.\n"
    "\n"
    "Options:\n"
    "  --create    create FILE if it does not exist, or add the section\n"
    "              \"General\" to a file that has none\n"
    "  --dry-run   print what the file would become, as a unified diff, and\n"
    "              write nothing\n";

const char kExitNote[] =
    "\n"
    "Exit status: 0 success; 1 'no' from check; 2 a usage error; 3 a file that\n"
    "cannot be read or written, or a save that did not take.\n";

extern const Command kCommands[];
extern const std::size_t kCommandCount;

void PrintToolHelp() {
    std::cout << "Usage: protoreg COMMAND [OPTIONS] FILE [ARGS...]\n"
                 "       protoreg --help | --version\n"
                 "\n"
                 "Inspect and edit the protocol lists of a settings file: the multi list\n"
                 "(every type of the configuration), the active list, the generate list\n"
                 "and the recorded protocols, stored in its section \"General\".\n"
                 "\n"
                 "Commands:\n";
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        const Command& command = kCommands[i];
        const std::string summary = command.help;
        std::cout << "  " << command.name << ' ' << command.operands << "\n      "
                  << summary.substr(0, summary.find('\n')) << '\n';
    }
    std::cout << "\n"
                 "Options may stand before or after the operands; '--' ends them (a type\n"
                 "named -h is '-- -h'). 'protoreg COMMAND --help' tells more.\n"
              << kExitNote;
}

void PrintCommandHelp(const Command& command) {
    std::cout << "Usage: protoreg " << command.name << ' ' << command.operands << "\n\n"
              << command.help;
    const bool edits = (command.options & kCreate) != 0;
    if (std::string(command.operands).find("LIST") != std::string::npos) {
        std::cout << kListsNote;
    }
    if (edits) {
        std::cout << kEditNote;
    }
    std::cout << kExitNote;
}

const Command kCommands[] = {
    {"show", "[--json] FILE", 1, 1, kJson,
     "Print the four lists of FILE.\n"
     "Each list on a line, with its number of names, as comma-separated text.\n"
     "With --json, one object: {\"multi\": [NAME...], \"active\": [...],\n"
     "\"generate\": [...], \"recorded\": [...]}, exact for any name (bytes that\n"
     "are not UTF-8 appear as \\udc80-\\udcff escapes).\n",
     RunShow},
    {"check", "[-q | --json] FILE TYPE", 2, 2, kJson | kQuiet,
     "Tell whether TYPE is known, active, marked for generation.\n"
     "Known means in the multi list (or hidden). Names compare exactly (case\n"
     "and blanks count). Exit status 0 when TYPE is known, 1 when it is not.\n"
     "With -q nothing is printed; with --json one object: {\"type\": TYPE,\n"
     "\"known\": BOOL, \"active\": BOOL, \"generate\": BOOL}.\n",
     RunCheck},
    {"get", "[-z] FILE LIST", 2, 2, kNull,
     "Print the names of one list, one per line.\n"
     "Nothing else goes to standard output. With -z each name ends with a NUL\n"
     "byte instead of a line break.\n",
     RunGet},
    {"enable", "[--create] [--dry-run] FILE TYPE...", 2, kMany, kCreate | kDryRun,
     "Make each TYPE known and active (add active TYPE).\n", RunForEachType<Enable>},
    {"disable", "[--create] [--dry-run] FILE TYPE...", 2, kMany, kCreate | kDryRun,
     "Make each TYPE known and not active (remove active TYPE).\n"
     "Every copy of TYPE leaves the active list. An unknown TYPE becomes known,\n"
     "switched off.\n",
     RunForEachType<Disable>},
    {"generate", "[--create] [--dry-run] FILE TYPE...", 2, kMany, kCreate | kDryRun,
     "Mark each TYPE for generation (add generate TYPE).\n", RunForEachType<Mark>},
    {"no-generate", "[--create] [--dry-run] FILE TYPE...", 2, kMany, kCreate | kDryRun,
     "Unmark each TYPE for generation (remove generate TYPE).\n"
     "Every copy of TYPE leaves the generate list.\n",
     RunForEachType<Unmark>},
    {"add", "[--create] [--dry-run] FILE LIST TYPE...", 3, kMany, kCreate | kDryRun,
     "Add each TYPE to LIST.\n"
     "add active is enable, add generate is generate; add multi and add\n"
     "recorded append a TYPE that the list does not hold yet.\n",
     RunAdd},
    {"remove", "[--create] [--dry-run] FILE LIST TYPE...", 3, kMany, kCreate | kDryRun,
     "Remove every copy of each TYPE from LIST.\n"
     "remove active is disable, remove generate is no-generate. remove multi\n"
     "also takes TYPE off the active and generate lists (not the recorded\n"
     "list, which records what was recorded), so that no active or generate\n"
     "name is unknown.\n",
     RunRemove},
    {"set", "[--create] [--dry-run] FILE LIST TEXT", 3, 3, kCreate | kDryRun,
     "Replace LIST by the names in comma-separated TEXT.\n"
     "Every name must be a type name (not empty, no line break). The multi,\n"
     "active and generate lists cannot be emptied; TEXT '' empties the\n"
     "recorded list.\n",
     RunSet},
};
const std::size_t kCommandCount = std::size(kCommands);

// ---- Dispatch ---------------------------------------------------------------

int Run(int argc, char** argv) {
    Invocation call;
    std::vector<std::string> words;
    bool optionsDone = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsDone || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "--version") {
            version = true;
        } else {
            const auto named =
                std::find_if(std::begin(kOptionNames), std::end(kOptionNames),
                             [&arg](const OptionName& o) { return arg == o.spelling; });
            if (named == std::end(kOptionNames)) {
                Fail(kUsage, "unknown option '" + arg + "'");
            }
            call.options |= named->option;
        }
    }
    if (words.empty()) {
        if (version) {
            std::cout << "protoreg " << PROTOREG_VERSION << '\n';
            return kSuccess;
        }
        if (call.Has(kHelp)) {
            PrintToolHelp();
            return kSuccess;
        }
        Fail(kUsage, "no command given");
    }
    for (const Command& command : kCommands) {
        if (words[0] == command.name) {
            call.command = &command;
        }
    }
    if (call.command == nullptr) {
        Fail(kUsage, "unknown command '" + words[0] + "'");
    }
    const Command& command = *call.command;
    if (call.Has(kHelp)) {
        PrintCommandHelp(command);
        return kSuccess;
    }
    for (const OptionName& option : kOptionNames) {
        if (call.Has(option.option) && (command.options & option.option) == 0) {
            Fail(kUsage,
                 std::string("option ") + option.spelling + " does not apply to " + command.name,
                 command.name);
        }
    }
    if (version) {
        Fail(kUsage, "--version takes no command", command.name);
    }
    if (call.Has(kJson) && call.Has(kQuiet)) {
        Fail(kUsage, "-q and --json exclude each other", command.name);
    }
    call.operands.assign(words.begin() + 1, words.end());
    if (call.operands.size() < command.minOperands ||
        (command.maxOperands != kMany && call.operands.size() > command.maxOperands)) {
        Fail(kUsage, std::string("wrong number of arguments for ") + command.name, command.name);
    }
    if (call.Path().empty()) {
        Fail(kUsage, "FILE must not be empty", command.name);
    }
    return command.run(call);
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(true);
    int status = kUsage;
    try {
        status = Run(argc, argv);
    } catch (const Failure& failure) {
        status = failure.status;
    } catch (const std::bad_alloc&) {
        std::cerr << "protoreg: out of memory\n";
        status = kFileError;
    }
    return Finish(status);
}
