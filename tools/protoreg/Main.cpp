// protoreg: inspect and edit protocol settings files from the shell.
//
// A host of libprotoreg like any other: it uses the public CMultiUser
// interface only. Output goes to stdout, messages to stderr; the exit status
// is 0 for success, 1 for a negative answer (check), 2 for a usage error or a
// file that cannot be read or written.
#include <protoreg/MultiUser.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kSuccess = 0;
constexpr int kNegative = 1;
constexpr int kFailure = 2;

const char kToolHelp[] =
    "Usage: protoreg COMMAND [OPTIONS] FILE [ARGS...]\n"
    "       protoreg --help | --version\n"
    "\n"
    "Inspect and edit the protocol lists of a settings file: the multi list\n"
    "(every type of the configuration), the active list, the generate list\n"
    "and the recorded protocols, stored in its section \"General\".\n"
    "\n"
    "Commands:\n"
    "  show FILE [--json]            print the four lists\n"
    "  check FILE TYPE               is TYPE known, active, marked for generation?\n"
    "  enable FILE TYPE...           make each TYPE known and active\n"
    "  disable FILE TYPE...          make each TYPE known and not active\n"
    "  generate FILE TYPE...         mark each TYPE for generation\n"
    "  no-generate FILE TYPE...      unmark each TYPE for generation\n"
    "  set FILE LIST TEXT            replace a list (multi, active, generate or\n"
    "                                recorded) by comma-separated TEXT\n"
    "\n"
    "Editing commands need an existing FILE unless --create is given.\n"
    "'protoreg COMMAND --help' tells more about a command.\n"
    "\n"
    "Exit status: 0 success; 1 'no' from check; 2 a usage error, or a file\n"
    "that cannot be read or written.\n";

const char kLoadNote[] =
    "\n"
    "The file is read as the library loads it: when AdditionalTypes is missing\n"
    "or empty, \"ExtraKeys\"/AdditionalTypes fills the multi and active lists;\n"
    "an empty generate list is a copy of the active list; and with Type=Multi,\n"
    "KXWeb is read as SAP_Web when SapGui is known too.\n";

const char kEditNote[] =
    "\n"
    "An edit loads the file, changes the lists and saves all four back, so\n"
    "what the load made of the file (a fallback or the KXWeb rename) is\n"
    "written to it. Nothing else in the file changes. The file is normally\n"
    "replaced in one atomic step (owner, permissions, ACL and attributes\n"
    "kept), so a crash leaves the old file or the new one. It is rewritten in\n"
    "place instead when it has several hard links, when a new file could not\n"
    "keep its owner, group, ACL or attributes (another user's file), or when\n"
    "its directory refuses a new file or the rename. A full disk then fails\n"
    "before any old byte changes, but a crash in the middle of that write can\n"
    "leave a mix of old and new contents.\n"
    "\n"
    "Options:\n"
    "  --create   create FILE (with a section \"General\") if it does not exist\n";

struct CommandHelp {
    const char* name;
    const char* text;
    bool edits;
};

const CommandHelp kCommands[] = {
    {"show",
     "Usage: protoreg show FILE [--json]\n"
     "\n"
     "Print the four lists of FILE, one per line, as comma-separated text with\n"
     "the number of names. With --json, print an object whose members \"multi\",\n"
     "\"active\", \"generate\" and \"recorded\" are arrays of the names, exact for\n"
     "any name (bytes that are not UTF-8 appear as \\udc80-\\udcff escapes).\n",
     false},
    {"check",
     "Usage: protoreg check FILE TYPE\n"
     "\n"
     "Tell whether TYPE is known (in the multi list), active, and marked for\n"
     "generation. Names compare exactly (case and blanks count). Exit status\n"
     "0 when TYPE is known, 1 when it is not.\n",
     false},
    {"enable",
     "Usage: protoreg enable [--create] FILE TYPE...\n"
     "\n"
     "Add each TYPE to the multi list if missing, and switch it on.\n",
     true},
    {"disable",
     "Usage: protoreg disable [--create] FILE TYPE...\n"
     "\n"
     "Add each TYPE to the multi list if missing, and switch it off (its first\n"
     "entry in the active list is removed).\n",
     true},
    {"generate",
     "Usage: protoreg generate [--create] FILE TYPE...\n"
     "\n"
     "Mark each TYPE for generation.\n",
     true},
    {"no-generate",
     "Usage: protoreg no-generate [--create] FILE TYPE...\n"
     "\n"
     "Unmark each TYPE for generation (its first entry in the generate list is\n"
     "removed).\n",
     true},
    {"set",
     "Usage: protoreg set [--create] FILE LIST TEXT\n"
     "\n"
     "Replace LIST (multi, active, generate or recorded) by the names in TEXT,\n"
     "cut at every comma. The multi, active and generate lists cannot be\n"
     "emptied: an empty TEXT for them is refused.\n",
     true},
};

int Fail(const std::string& message) {
    std::cerr << "protoreg: " << message << '\n';
    return kFailure;
}

int UsageError(const std::string& message, const char* command = nullptr) {
    std::cerr << "protoreg: " << message << '\n'
              << "Try 'protoreg " << (command != nullptr ? std::string(command) + " " : "")
              << "--help' for more information.\n";
    return kFailure;
}

// The four stored lists, in the order the tool names them.
struct ListRef {
    const char* name;
    CStringArray CMultiUser::*list;
    void (CMultiUser::*set)(CString);
};

const ListRef kLists[] = {
    {"multi", &CMultiUser::multiTypes, &CMultiUser::SetMultiTypes},
    {"active", &CMultiUser::activeTypes, &CMultiUser::SetActiveTypes},
    {"generate", &CMultiUser::generateTypes, &CMultiUser::SetGenerateTypes},
    {"recorded", &CMultiUser::recordedProtocols, &CMultiUser::SetRecordedProtocols},
};

// Checks that `path` names a readable regular file. An empty result means it
// does; otherwise the result says what is wrong. `missing` tells whether the
// file simply does not exist.
std::string ProblemReading(const std::string& path, bool& missing) {
    missing = false;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) {
        missing = true;
        return path + ": no such file";
    }
    if (error) {
        return path + ": " + error.message();
    }
    if (status.type() != fs::file_type::regular) {
        return path + ": not a regular file";
    }
    std::ifstream in(path, std::ios::binary);
    char byte = 0;
    if (!in || (!in.get(byte) && !in.eof())) {
        return path + ": cannot read: " + std::strerror(errno != 0 ? errno : EACCES);
    }
    return std::string();
}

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
            continue;
        }
        if (byte < 0x20 || byte == 0x7F) {
            out << "\\u00" << kHex[byte >> 4] << kHex[byte & 0xF];
            ++i;
            continue;
        }
        if (byte < 0x80) {
            out << static_cast<char>(byte);
            ++i;
            continue;
        }
        // Length of a well-formed UTF-8 sequence starting here, or 0.
        std::size_t length = 0;
        unsigned min = 0;
        unsigned cp = 0;
        if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2, cp = byte & 0x1Fu, min = 0x80;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3, cp = byte & 0x0Fu, min = 0x800;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4, cp = byte & 0x07u, min = 0x10000;
        }
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3Fu);
        }
        valid = valid && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (valid) {
            out.write(text.data() + i, static_cast<std::streamsize>(length));
            i += length;
        } else {
            out << "\\udc" << kHex[byte >> 4] << kHex[byte & 0xF];
            ++i;
        }
    }
    out << '"';
}

void PrintJson(CMultiUser& user) {
    std::cout << '{';
    const char* separator = "";
    for (const ListRef& list : kLists) {
        std::cout << separator << '"' << list.name << "\": [";
        const char* itemSeparator = "";
        for (const std::string& name : user.*list.list) {
            std::cout << itemSeparator;
            WriteJsonString(std::cout, name);
            itemSeparator = ", ";
        }
        std::cout << ']';
        separator = ", ";
    }
    std::cout << "}\n";
}

void PrintLists(CMultiUser& user) {
    const CString texts[] = {user.GetMultiTypes(), user.GetActiveTypes(), user.GetGenerateTypes(),
                             user.GetRecordedProtocols()};
    for (std::size_t i = 0; i < std::size(kLists); ++i) {
        const std::string label = std::string(kLists[i].name) + " (" +
                                  std::to_string((user.*kLists[i].list).size()) + "):";
        std::cout << label << std::string(label.size() < 16 ? 16 - label.size() : 1, ' ')
                  << texts[i] << '\n';
    }
}

bool SameLists(CMultiUser& a, CMultiUser& b) {
    for (const ListRef& list : kLists) {
        if (a.*list.list != b.*list.list) {
            return false;
        }
    }
    return true;
}

// What a load of `path` gives once `edited` has been saved to it, worked out
// on a scratch copy, so that every load rule applies exactly as it will.
bool ExpectedAfterSave(CMultiUser& edited, const std::string& path, bool exists,
                       CMultiUser& expected) {
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) {
        return false;
    }
    std::mt19937_64 random(static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    fs::path scratchDir;
    bool created = false;
    for (int attempt = 0; attempt < 100 && !created; ++attempt) {
        scratchDir = temp / ("protoreg-" + std::to_string(random()));
        created = fs::create_directory(scratchDir, error);
    }
    if (!created) {
        return false;
    }
    // The copy of the user's settings is for this process's eyes only.
    fs::permissions(scratchDir, fs::perms::owner_all, error);
    const fs::path scratch = scratchDir / "settings.ini";
    bool ok = true;
    if (exists) {
        // The copy must be writable whatever the original's permissions are:
        // it shows what a save that works gives.
        ok = fs::copy_file(path, scratch, error);
        if (ok) {
            fs::permissions(scratch, fs::perms::owner_read | fs::perms::owner_write, error);
            ok = !error;
        }
    }
    if (ok) {
        edited.SaveTypes(scratch.string().c_str());
        expected.LoadTypes(scratch.string().c_str());
    }
    fs::remove_all(scratchDir, error);
    return ok;
}

// Arguments after the command: options recognised for it, and the rest.
struct Arguments {
    bool help = false;
    bool json = false;
    bool create = false;
    std::vector<std::string> positional;
};

bool ParseArguments(const CommandHelp& command, int argc, char** argv, Arguments& args) {
    bool optionsDone = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsDone || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            args.positional.push_back(arg);
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "--help") {
            args.help = true;
        } else if (arg == "--json" && std::string(command.name) == "show") {
            args.json = true;
        } else if (arg == "--create" && command.edits) {
            args.create = true;
        } else {
            UsageError("unknown option '" + arg + "' for " + command.name, command.name);
            return false;
        }
    }
    return true;
}

bool HoldsLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

int Run(int argc, char** argv) {
    if (argc < 2) {
        return UsageError("no command given");
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        std::cout << kToolHelp;
        return kSuccess;
    }
    if (first == "--version") {
        std::cout << "protoreg " << PROTOREG_VERSION << '\n';
        return kSuccess;
    }
    const CommandHelp* command = nullptr;
    for (const CommandHelp& candidate : kCommands) {
        if (first == candidate.name) {
            command = &candidate;
        }
    }
    if (command == nullptr) {
        return UsageError("unknown command '" + first + "'");
    }
    Arguments args;
    if (!ParseArguments(*command, argc, argv, args)) {
        return kFailure;
    }
    const std::string name = command->name;
    if (args.help) {
        std::cout << command->text << (command->edits ? kEditNote : "") << kLoadNote;
        return kSuccess;
    }

    const std::size_t minimum = name == "show" ? 1 : name == "set" ? 3 : 2;
    const bool exact = name == "show" || name == "check" || name == "set";
    if (args.positional.size() < minimum || (exact && args.positional.size() != minimum)) {
        return UsageError("wrong number of arguments for " + name, command->name);
    }
    const std::string path = args.positional[0];
    if (path.empty()) {
        return UsageError("FILE must not be empty", command->name);
    }
    const std::vector<std::string> rest(args.positional.begin() + 1, args.positional.end());
    for (const std::string& text : rest) {
        if (HoldsLineBreak(text)) {
            return UsageError("a type name cannot hold a line break", command->name);
        }
    }

    bool missing = false;
    const std::string problem = ProblemReading(path, missing);
    if (!problem.empty()) {
        if (missing && args.create) {
            // A new file: it starts with empty lists.
        } else if (missing && command->edits) {
            return Fail(problem + " (use --create to create it)");
        } else {
            return Fail(problem);
        }
    }

    CMultiUser user;
    if (!missing) {
        user.LoadTypes(path.c_str());
    }

    if (name == "show") {
        args.json ? PrintJson(user) : PrintLists(user);
        return kSuccess;
    }
    if (name == "check") {
        const CString& type = rest[0];
        int hidden = 0;
        const bool known = user.IsInTypes(type, hidden) == 1;
        std::cout << "known:    " << (known ? "yes" : "no") << '\n'
                  << "active:   " << (user.IsActiveType(type) == 1 ? "yes" : "no") << '\n'
                  << "generate: " << (user.IsGenerateType(type) == 1 ? "yes" : "no") << '\n';
        return known ? kSuccess : kNegative;
    }

    if (name == "enable" || name == "disable") {
        for (const std::string& type : rest) {
            user.SetType(type, name == "enable" ? 1 : 0);
        }
    } else if (name == "generate" || name == "no-generate") {
        for (const std::string& type : rest) {
            user.SetGenerateType(type, name == "generate" ? 1 : 0);
        }
    } else {  // set
        const ListRef* list = nullptr;
        for (const ListRef& candidate : kLists) {
            if (rest[0] == candidate.name) {
                list = &candidate;
            }
        }
        if (list == nullptr) {
            return UsageError(
                "unknown list '" + rest[0] + "' (use multi, active, generate or recorded)",
                command->name);
        }
        if (rest[1].empty() && list->list != &CMultiUser::recordedProtocols) {
            return Fail(std::string("the ") + list->name +
                        " list cannot be emptied: the library ignores empty text for it");
        }
        (user.*list->set)(rest[1]);
    }

    CMultiUser expected;
    if (!ExpectedAfterSave(user, path, !missing, expected)) {
        return Fail(path + ": cannot prepare the save (is the temporary directory writable?)");
    }
    user.SaveTypes(path.c_str());
    CMultiUser saved;
    saved.LoadTypes(path.c_str());
    if (!SameLists(saved, expected)) {
        return Fail(path +
                    ": the changes could not be saved (is the file, or its directory, "
                    "writable?); the file is as it was");
    }
    return kSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
}
