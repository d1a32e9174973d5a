/*
 * Turns the change of one file into a JSON line that can take it back, and turns such lines back
 * into checked entries. EntryOf compares the bytes before and after, JournalLine writes the
 * result, and JournalWriter appends it under a lock. On the way back ReadJournal splits the text,
 * parses each line and hands it to EntryOfLine, which accepts it only when shape and sizes agree.
 * A refusal travels as a NotAJournalLine exception, which ReadJournal turns into a usage error.
 * Writer and reader must stay in step: a field changed in JournalLine needs the same change in
 * EntryOfLine.
 */
#include "Journal.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "Digest.h"
#include "Json.h"
#include "Messages.h"
#include "registry/SettingsFile.h"
#include "text/Utf.h"

namespace protoreg::tool {

namespace {

using nlohmann::json;

// Steps over ASCII one byte at a time and over any other character by its sequence length. A
// length of 0 must end the loop, since i would stand still.
bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = text::Utf8SequenceLength(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string StateJson(const std::optional<FileState>& state) {
    if (!state) {
        return "null";
    }
    // Put together without escaping, so the digest must be plain hex text.
    return "{\"size\": " + std::to_string(state->size) + ", \"sha256\": \"" + state->sha256 + "\"}";
}

// Raw lines go out as hex because they may hold bytes that a JSON string cannot carry as they are.
// A missing key is null, which stays distinct from an empty string.
std::string KeyLinesJson(const KeyLines& lines) {
    std::string out = "[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += i == 0 ? "" : ", ";
        out += lines[i] ? "\"" + HexOf(*lines[i]) + "\"" : std::string("null");
    }
    return out + "]";
}

// Thrown where a line is not a journal line: what it lacks.
struct NotAJournalLine {
    std::string lacks;
};

// Reading a journal line: each field as the writer gives it, or the reason
// the line is none.
class LineReader {
  public:
    explicit LineReader(const json& line) : line_(line) {}

    const json* Field(const char* key) const {
        const auto found = line_.find(key);
        return found == line_.end() ? nullptr : &*found;
    }
    std::uint64_t Number(const json& value, const char* what) {
        // The parser stores an integer of 0 or more as unsigned, so -1, 1.5 and "1" are all
        // refused before get could convert them.
        if (!value.is_number_unsigned()) {
            Bad(what);
        }
        return value.get<std::uint64_t>();
    }
    std::string Hex(const json& value, const char* what) {
        const std::optional<std::string> bytes =
            value.is_string() ? BytesOfHex(value.get_ref<const std::string&>()) : std::nullopt;
        if (!bytes) {
            Bad(what);
        }
        return *bytes;
    }
    // A missing key is an error, while null is a valid answer: no file. An object must give a size
    // and a digest of 64 characters, the length of a SHA-256 in hex.
    std::optional<FileState> State(const char* key) {
        const json* value = Field(key);
        if (value == nullptr) {
            Bad(key);
        }
        if (value->is_null()) {
            return std::nullopt;
        }
        const json* size = value->is_object() ? Find(*value, "size") : nullptr;
        const json* digest = value->is_object() ? Find(*value, "sha256") : nullptr;
        if (size == nullptr || digest == nullptr || !digest->is_string() ||
            digest->get_ref<const std::string&>().size() != 64) {
            Bad(key);
        }
        return FileState{Number(*size, key), digest->get<std::string>()};
    }
    KeyLines Keys(const json& value, const char* what) {
        // The exact count makes lines.size() a valid bound for value in the loop below.
        if (!value.is_array() || value.size() != registry::kStoredCount) {
            Bad(what);
        }
        KeyLines lines;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!value[i].is_null()) {
                lines[i] = Hex(value[i], what);
            }
        }
        return lines;
    }
    // Being noreturn, it lets callers use a pointer or an optional right after their check, with
    // no else branch.
    [[noreturn]] static void Bad(const std::string& what) { throw NotAJournalLine{what}; }

    static const json* Find(const json& object, const char* key) {
        const auto found = object.find(key);
        return found == object.end() ? nullptr : &*found;
    }

  private:
    // Only a reference: the parsed line must outlive the reader.
    const json& line_;
};

// Each failed check throws, so an entry is returned only when all of them have passed. Fields it
// does not ask for are passed over.
JournalEntry EntryOfLine(const json& line) {
    LineReader read(line);
    if (!line.is_object()) {
        read.Bad("an object");
    }
    const json* version = read.Field("version");
    const json* kind = read.Field("kind");
    // The JSON values are compared as they are: a "version" of another type, such as the string
    // "1", is unequal and does not throw.
    if (version == nullptr || *version != 1 || kind == nullptr || *kind != "journal") {
        read.Bad("\"version\": 1 and \"kind\": \"journal\"");
    }
    JournalEntry entry;
    const json* file = read.Field("file");
    const json* path = read.Field("path");
    if (file == nullptr || !file->is_string() || path == nullptr) {
        read.Bad("\"file\" and \"path\"");
    }
    entry.file = file->get<std::string>();
    entry.path = read.Hex(*path, "path");
    if (entry.path.empty()) {
        read.Bad("path");
    }
    entry.before = read.State("before");
    entry.after = read.State("after");
    // A change from no file to no file leaves nothing to take back.
    if (!entry.before && !entry.after) {
        read.Bad("\"before\" or \"after\"");
    }
    const json* device = read.Field("device");
    const json* inode = read.Field("inode");
    // With either number missing the entry simply has no identity and is still accepted.
    if (device != nullptr && inode != nullptr) {
        entry.identity = platform::FileSnapshot::Identity{read.Number(*device, "device"),
                                                          read.Number(*inode, "inode")};
    }
    const json* restore = read.Field("restore");
    if (restore == nullptr || !restore->is_object()) {
        read.Bad("restore");
    }
    const json* at = LineReader::Find(*restore, "at");
    const json* remove = LineReader::Find(*restore, "remove");
    const json* insert = LineReader::Find(*restore, "insert");
    if (at == nullptr || remove == nullptr || insert == nullptr) {
        read.Bad("restore");
    }
    const std::uint64_t from = read.Number(*at, "restore");
    const std::uint64_t removed = read.Number(*remove, "restore");
    entry.insert = read.Hex(*insert, "restore");
    // Within the file after, which must fit in memory to be taken back.
    const std::uint64_t afterSize = entry.after ? entry.after->size : 0;
    // The order of the tests matters: once from is at most afterSize, the subtraction cannot wrap,
    // while from + removed could overflow. With 10 bytes after, at 4, remove 3 and an insert of 5
    // bytes: 4 <= 10, 3 <= 6, and the size before must be 10 - 3 + 5 = 12.
    if (afterSize > std::numeric_limits<std::size_t>::max() || from > afterSize ||
        removed > afterSize - from ||
        (entry.before && afterSize - removed + entry.insert.size() != entry.before->size)) {
        read.Bad("restore");
    }
    // Both are at most afterSize, which was just held to the range of size_t, so the casts lose
    // nothing.
    entry.at = static_cast<std::size_t>(from);
    entry.remove = static_cast<std::size_t>(removed);
    const json* keys = read.Field("keys");
    // In this library find on a value that is no object gives end, so "keys" of another type ends
    // in the same refusal as a missing member.
    const json* keysBefore = keys != nullptr ? LineReader::Find(*keys, "before") : nullptr;
    const json* keysAfter = keys != nullptr ? LineReader::Find(*keys, "after") : nullptr;
    if (keysBefore == nullptr || keysAfter == nullptr) {
        read.Bad("keys");
    }
    entry.keysBefore = read.Keys(*keysBefore, "keys");
    entry.keysAfter = read.Keys(*keysAfter, "keys");
    const json* section = read.Field("sectionCreated");
    if (section == nullptr || !section->is_boolean()) {
        read.Bad("sectionCreated");
    }
    entry.sectionCreated = section->get<bool>();
    return entry;
}

}  // namespace

FileState StateOf(std::string_view bytes) {
    return FileState{bytes.size(), Sha256Hex(bytes)};
}

// Loads the bytes as a settings file, then walks its lines and picks those whose numbers the load
// noted for the keys. If reading or loading fails, the result is the same as for a file without
// "General".
KeysOfFile KeysOf(std::string_view bytes) {
    registry::SettingsFile file = registry::SettingsFile::OfBytes(bytes);
    CMultiUser loaded;
    KeysOfFile keys;
    // The lists in loaded are not used: the load is run for the section and the line numbers asked
    // for below.
    if (!file.File().ReadAll() || !file.Load(loaded, registry::SettingsFile::Scope::Whole)) {
        return keys;
    }
    keys.hasGeneral = file.HasGeneral();
    const registry::SettingsFile::LoadLines found = file.Lines();
    file.ForEachLine([&](const registry::SettingsFile::Line& line) {
        for (std::size_t i = 0; i < registry::kStoredCount; ++i) {
            // Lines count from 1 and a missing key has number 0, so it matches no line and its
            // place stays empty.
            if (found.key[i] == line.number) {
                keys.lines[i] = std::string(line.text);
            }
        }
    });
    return keys;
}

JournalEntry EntryOf(const std::string& path, const std::optional<std::string_view>& before,
                     const std::optional<std::string_view>& after,
                     const std::optional<platform::FileSnapshot::Identity>& identity) {
    JournalEntry entry;
    entry.file = path;
    entry.path = AbsolutePath(path);
    entry.identity = identity;
    KeysOfFile keysBefore;
    KeysOfFile keysAfter;
    if (before) {
        entry.before = StateOf(*before);
        keysBefore = KeysOf(*before);
    }
    if (after) {
        entry.after = StateOf(*after);
        keysAfter = KeysOf(*after);
    }
    entry.keysBefore = keysBefore.lines;
    entry.keysAfter = keysAfter.lines;
    // Also true where the change created the file with the section, since keysBefore then keeps
    // its defaults.
    entry.sectionCreated = keysAfter.hasGeneral && !keysBefore.hasGeneral;
    // The bytes that differ, between the longest common start and end.
    const std::string_view old = before.value_or(std::string_view());
    const std::string_view now = after.value_or(std::string_view());
    // From "a=1;2" to "a=1;3;2" the common start is 4 and the common end 1, so at is 4, remove is
    // 7 - 4 - 1 = 2 and insert is empty: dropping "3;" gives the old text back.
    std::size_t start = 0;
    const std::size_t shorter = std::min(old.size(), now.size());
    while (start < shorter && old[start] == now[start]) {
        ++start;
    }
    std::size_t end = 0;
    // The bound keeps the common end from overlapping the common start. From "aa" to "aaa" start
    // is 2 and end stays 0, so one byte is removed; without it end would reach 2 and 3 - 2 - 2
    // would wrap.
    while (end < shorter - start && old[old.size() - 1 - end] == now[now.size() - 1 - end]) {
        ++end;
    }
    entry.at = start;
    entry.remove = now.size() - start - end;
    entry.insert = std::string(old.substr(start, old.size() - start - end));
    return entry;
}

std::string JournalLine(const JournalEntry& entry) {
    // A name that is not valid UTF-8 would be written with lone surrogate escapes, which the
    // parser in ReadJournal refuses, so its shown form is used. The exact bytes stand in "path".
    JsonLine line(IsValidUtf8(entry.file) ? entry.file : Shown(entry.file));
    line.Add("kind", "journal");
    line.Add("path", HexOf(entry.path));
    if (entry.identity) {
        // Passed as ready JSON because Add takes a long long, while the reader accepts the full
        // unsigned 64-bit range.
        line.AddJson("device", std::to_string(entry.identity->device));
        line.AddJson("inode", std::to_string(entry.identity->inode));
    }
    line.AddJson("before", StateJson(entry.before));
    line.AddJson("after", StateJson(entry.after));
    line.AddJson("restore", "{\"at\": " + std::to_string(entry.at) +
                                ", \"remove\": " + std::to_string(entry.remove) +
                                ", \"insert\": \"" + HexOf(entry.insert) + "\"}");
    line.AddJson("keys", "{\"before\": " + KeyLinesJson(entry.keysBefore) +
                             ", \"after\": " + KeyLinesJson(entry.keysAfter) + "}");
    line.Add("sectionCreated", entry.sectionCreated);
    return line.Text();
}

std::vector<JournalEntry> ReadJournal(std::string_view text, const std::string& source) {
    std::vector<JournalEntry> entries;
    std::size_t number = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Counted before blank lines are skipped, so that the number in a message is the line's
        // place in the text.
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.find_first_not_of(" \t") == std::string_view::npos) {
            continue;
        }
        // The false makes a syntax error come back as a discarded value instead of an exception.
        const json parsed = json::parse(line, nullptr, false);
        const std::string where = source + " line " + std::to_string(number);
        if (parsed.is_discarded() && end == text.size()) {
            // A last line without its line break: a run stopped while it
            // wrote the line, before its file was reported.
            Warn(where + " is cut short (a run stopped while writing it): passed over");
            continue;
        }
        if (parsed.is_discarded()) {
            Fail(kUsage, where + ": not JSON", "undo", "not-journal");
        }
        // Complete JSON of the wrong shape is refused even in a last line without its line break:
        // an object cut short never parses, so this is no stopped run.
        try {
            entries.push_back(EntryOfLine(parsed));
        } catch (const NotAJournalLine& bad) {
            Fail(kUsage, where + ": not a journal line of protoreg (" + bad.lacks + ")", "undo",
                 "not-journal");
        }
    }
    return entries;
}

JournalWriter::JournalWriter(const std::string& path) : path_(path) {
    std::string problem;
    if (!file_.Open(path, problem)) {
        Fail(kFileError, "cannot open the journal " + Shown(path) + ": " + problem, nullptr,
             "journal");
    }
}

bool JournalWriter::Append(const std::string& line, std::string& problem) {
    // Held over the check, the write and the note of a failure, so that lines of several workers
    // do not mix and none is appended after a failed one. A failed append may leave part of a
    // line, and another line glued to it would make the journal unreadable.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!broken_.empty()) {
        problem = broken_;
        return false;
    }
    if (!file_.Append(line, problem)) {
        // Kept for later callers, who get this first reason again without the file being tried.
        // The fixed start of the text keeps it from being empty, which would mean no failure.
        broken_ = "cannot write the journal " + Shown(path_) + ": " + problem;
        problem = broken_;
        return false;
    }
    return true;
}

std::string JournalWriter::Broken() const {
    // Workers may be setting broken_ at the same time, so it is copied under the lock.
    const std::lock_guard<std::mutex> lock(mutex_);
    return broken_;
}

}  // namespace protoreg::tool
