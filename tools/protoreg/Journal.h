// The journal of an edit: one JSON line for each file that the edit
// changed, holding what taking the change back needs (the shape "journal"
// of the installed JSON schema):
//
//   {"version": 1, "kind": "journal", "file": F, "path": HEX,
//    "device": N, "inode": N, "before": STATE|null, "after": STATE|null,
//    "restore": {"at": N, "remove": N, "insert": HEX},
//    "keys": {"before": [LINE|null x4], "after": [LINE|null x4]},
//    "sectionCreated": BOOL}
//
// STATE is {"size": N, "sha256": HEX}; null for no file (before: the change
// created it; after: the change removed it). "path" is the path made
// absolute, as bytes; "device" and "inode" tell the file the change left
// (missing where it removed the file, or the system could not tell). The
// bytes before are the bytes after
// with "remove" bytes at "at" replaced by "insert": so a file still exactly
// as the change left it is taken back byte for byte. The key lines are
// those of the four stored lists in the first "General", in the order
// AdditionalTypes, ActiveTypes, GenerateTypes, RecordedProtocols, as the
// file's text holds them (UTF-8 for a UTF-16 file), without their line
// breaks; null for a key the section lacks.
#ifndef PROTOREG_TOOLS_PROTOREG_JOURNAL_H
#define PROTOREG_TOOLS_PROTOREG_JOURNAL_H

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "System.h"
#include "platform/FileSystem.h"
#include "registry/StoredLists.h"

namespace protoreg::tool {

// The raw lines of the four stored keys in a file's first "General".
using KeyLines = std::array<std::optional<std::string>, registry::kStoredCount>;

struct FileState {
    std::uint64_t size = 0;
    std::string sha256;
    bool operator==(const FileState& other) const {
        return size == other.size && sha256 == other.sha256;
    }
};

struct JournalEntry {
    std::string file;  // the path as given, for people
    std::string path;  // made absolute: what is opened to take it back
    std::optional<platform::FileSnapshot::Identity> identity;
    std::optional<FileState> before;
    std::optional<FileState> after;
    std::size_t at = 0;
    std::size_t remove = 0;
    std::string insert;
    KeyLines keysBefore;
    KeyLines keysAfter;
    bool sectionCreated = false;
};

FileState StateOf(std::string_view bytes);

// What a file's bytes hold of the four keys: their lines, and whether it has
// a section "General".
struct KeysOfFile {
    KeyLines lines;
    bool hasGeneral = false;
};
KeysOfFile KeysOf(std::string_view bytes);

// The entry of a change of the file at `path` from `before` to `after`
// (none: no file), which left the file `identity`.
JournalEntry EntryOf(const std::string& path, const std::optional<std::string_view>& before,
                     const std::optional<std::string_view>& after,
                     const std::optional<platform::FileSnapshot::Identity>& identity);

// The entry as one JSON line, with its line break.
std::string JournalLine(const JournalEntry& entry);

// The entries of a journal's text, in order. A line that is no journal
// line is a usage error that names it (`source` line N).
std::vector<JournalEntry> ReadJournal(std::string_view text, const std::string& source);

// The journal of one run, shared by the workers: each line appended and on
// the disk before the file's report is taken. Once an append fails, every
// later one is refused, and the files after it are not worked on.
class JournalWriter {
  public:
    // Opens (or creates) the journal at `path`; a failure ends the run
    // before any file is touched.
    explicit JournalWriter(const std::string& path);

    bool Append(const std::string& line, std::string& problem);
    // Why an earlier append failed; empty while none did.
    std::string Broken() const;

  private:
    mutable std::mutex mutex_;
    AppendFile file_;
    std::string path_;
    std::string broken_;
};

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_JOURNAL_H
