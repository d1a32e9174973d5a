#include "Undo.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Diff.h"
#include "Edit.h"
#include "FileErrors.h"
#include "Journal.h"
#include "Json.h"
#include "Messages.h"
#include "profile/ProfileEncoding.h"
#include "registry/SettingsFile.h"
#include "registry/SettingsRewrite.h"

namespace protoreg::tool {

namespace {

using platform::FileSnapshot;
using registry::EditOutcome;
using registry::ReadStatus;
using registry::Rewrite;
using registry::SettingsFile;

// The file as the undo has it so far: what is on the disk, then each change
// taken back in memory.
struct FileNow {
    bool exists = false;
    std::string bytes;
};

// How a change was taken back.
enum class Way {
    AsBefore,  // the file was as before the change already
    Bytes,     // back to its bytes before, exactly
    Keys,      // its four key lines back; the rest as it is now
    Removed,   // the file the change created is gone
    Created,   // the file the change removed is back
};

const char* WayWord(Way way) {
    switch (way) {
        case Way::AsBefore:
            return "as-before";
        case Way::Bytes:
            return "bytes";
        case Way::Keys:
            return "keys";
        case Way::Removed:
            return "removed";
        case Way::Created:
            return "created";
    }
    return "";
}

// The text of `bytes` with its four key lines as `entry` had them before,
// where they are now as the change left them: a key the file lacked before
// goes, and so does a section "General" that the change made and that holds
// nothing else. Nothing where the key lines are not as the change left
// them.
std::optional<std::string> KeysBack(std::string_view bytes, const JournalEntry& entry) {
    SettingsFile file = SettingsFile::OfBytes(bytes);
    CMultiUser loaded;
    if (!file.File().ReadAll() || !file.Load(loaded, SettingsFile::Scope::Whole)) {
        return std::nullopt;
    }
    const std::string_view text = file.File().Text();
    const SettingsFile::LoadLines found = file.Lines();
    // Where each line starts, as the scan numbers lines (LF, CR LF or CR
    // ends one).
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size();) {
        starts.push_back(at);
        const std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            break;
        }
        at = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    // The key lines, and whether "General" holds anything else.
    KeyLines now;
    bool generalHoldsMore = false;
    bool inGeneral = false;
    file.ForEachLine([&](const SettingsFile::Line& line) {
        if (line.kind == SettingsFile::Line::Kind::Header) {
            inGeneral = line.number == found.general;
            return;
        }
        bool isKey = false;
        for (std::size_t i = 0; i < registry::kStoredCount; ++i) {
            if (found.key[i] == line.number) {
                now[i] = std::string(line.text);
                isKey = true;
            }
        }
        if (inGeneral && !isKey && line.kind == SettingsFile::Line::Kind::Key) {
            generalHoldsMore = true;
        }
    });
    if (now != entry.keysAfter) {
        return std::nullopt;
    }
    // The line `number` (from 1), with or without its line break.
    const auto lineRange = [&](std::size_t number, bool withBreak) {
        const std::size_t start = starts[number - 1];
        const std::size_t next = number < starts.size() ? starts[number] : text.size();
        if (withBreak) {
            return std::make_pair(start, next);
        }
        std::size_t end = next;
        while (end > start && (text[end - 1] == '\n' || text[end - 1] == '\r')) {
            --end;
        }
        return std::make_pair(start, end);
    };
    struct Change {
        std::size_t begin;
        std::size_t end;
        std::string_view with;
    };
    std::vector<Change> changes;
    for (std::size_t i = 0; i < registry::kStoredCount; ++i) {
        if (found.key[i] == 0) {
            continue;  // missing now as after the change: stays missing
        }
        const auto range = lineRange(found.key[i], !entry.keysBefore[i].has_value());
        changes.push_back(
            {range.first, range.second,
             entry.keysBefore[i] ? std::string_view(*entry.keysBefore[i]) : std::string_view()});
    }
    const bool keysGo = std::none_of(entry.keysBefore.begin(), entry.keysBefore.end(),
                                     [](const auto& line) { return line.has_value(); });
    if (entry.sectionCreated && keysGo && !generalHoldsMore && found.general != 0) {
        const auto range = lineRange(found.general, true);
        changes.push_back({range.first, range.second, std::string_view()});
    }
    std::sort(changes.begin(), changes.end(),
              [](const Change& a, const Change& b) { return a.begin < b.begin; });
    std::string back;
    std::size_t copied = 0;
    for (const Change& change : changes) {
        back.append(text, copied, change.begin - copied);
        back.append(change.with);
        copied = change.end;
    }
    back.append(text, copied, std::string_view::npos);
    const profile::DecodedProfile decoded = profile::DecodeProfile(bytes);
    return profile::EncodeProfile(decoded.encoding, back, decoded.oddByte);
}

[[noreturn]] void LeftAlone(const std::string& path, const char* cause, const std::string& why) {
    FailFile(cause, Shown(path) + ": " + why + ": left alone");
}

// Takes `entry` back from `now`, in memory. `identity`: the file on the
// disk, for the newest change of the file only (an older one left a file
// that the newer ones replaced). Ends the work on the file where the change
// cannot be taken back.
Way TakeBack(const std::string& path, const JournalEntry& entry, FileNow& now,
             const std::optional<FileSnapshot::Identity>& identity) {
    const std::optional<FileState> state =
        now.exists ? std::optional<FileState>(StateOf(now.bytes)) : std::nullopt;
    if (state == entry.before) {
        return Way::AsBefore;
    }
    if (!now.exists) {
        if (entry.after) {
            LeftAlone(path, "gone", "gone since the change");
        }
        // The change removed the file: it is made again from its bytes.
        now.exists = true;
        now.bytes = entry.insert;
        return Way::Created;
    }
    if (!entry.after) {
        LeftAlone(path, "replaced", "a file has taken its name since the change removed it");
    }
    // What the file holds decides: a save replaces a file by a new one (a new
    // inode) as a matter of course. Where the change cannot be taken back,
    // the message says whether the file is another one now.
    const bool another = identity && entry.identity && !(*identity == *entry.identity);
    const auto leftAlone = [&](const std::string& why) {
        LeftAlone(path, "changed-since",
                  why + (another ? " (and another file holds the name: another inode)" : ""));
    };
    if (*state == *entry.after) {
        if (!entry.before) {
            now.exists = false;
            now.bytes.clear();
            return Way::Removed;
        }
        std::string before = now.bytes.substr(0, entry.at) + entry.insert +
                             now.bytes.substr(entry.at + entry.remove);
        if (!(StateOf(before) == *entry.before)) {
            leftAlone("the journal's bytes do not give the file before");
        }
        now.bytes = std::move(before);
        return Way::Bytes;
    }
    std::optional<std::string> back = KeysBack(now.bytes, entry);
    if (!back) {
        leftAlone("its four keys changed since the change");
    }
    now.bytes = std::move(*back);
    return Way::Keys;
}

// The text of a file's bytes, as a diff shows it; empty for no file.
std::string TextOf(const FileNow& file) {
    if (!file.exists) {
        return std::string();
    }
    const profile::DecodedProfile decoded = profile::DecodeProfile(file.bytes);
    return std::string(decoded.Text(file.bytes));
}

// Ends the work where the file cannot be undone as it was opened: busy, or
// one the caller may not write.
void CheckOpened(const Invocation& call, const std::string& path, const SettingsFile& file) {
    const profile::ProfileFile& profile = file.File();
    if (profile.Busy()) {
        FailBusy(call, path, profile.Problem());
    }
    if (profile.status() == ReadStatus::Ok && !profile.Writable()) {
        FailFile("cannot-open", Shown(path) + ": cannot open it for writing: " +
                                    ProblemText(profile.WriteProblem()));
    }
}

}  // namespace

FileTask PrepareUndo(Invocation& call) {
    const std::string journal = call.files.front();
    std::string text;
    std::string problem;
    const std::string source = journal == "-" ? std::string("standard input") : Shown(journal);
    if (!ReadJournalFile(journal, text, problem)) {
        Fail(kFileError, "cannot read the journal " + source + ": " + problem, nullptr,
             "unreadable");
    }
    // The changes of each file, newest first; the files in the order of
    // their newest change, newest first.
    auto entries = std::make_shared<std::vector<JournalEntry>>(ReadJournal(text, source));
    auto changes = std::make_shared<std::unordered_map<std::string, std::vector<std::size_t>>>();
    call.files.clear();
    for (std::size_t i = entries->size(); i-- > 0;) {
        std::vector<std::size_t>& ofFile = (*changes)[(*entries)[i].path];
        if (ofFile.empty()) {
            call.files.push_back((*entries)[i].path);
        }
        ofFile.push_back(i);
    }
    call.many = true;
    return [&call, entries, changes](const std::string& path, FileReport& report) {
        const std::vector<std::size_t>& ofFile = changes->at(path);
        registry::EditOptions options;
        options.lockWaitMilliseconds = call.waitSeconds * 1000L;
        options.locks = registry::Locks::EditAndSave;
        options.preview = call.Has(kDryRun);
        FileNow before;
        FileNow after;
        std::vector<Way> ways;
        std::optional<FileSnapshot::Identity> left;
        registry::RewriteHooks hooks;
        hooks.opened = [&](SettingsFile& file) { CheckOpened(call, path, file); };
        hooks.decide = [&](SettingsFile& file) {
            profile::ProfileFile& profile = file.File();
            before.exists = profile.status() == ReadStatus::Ok;
            before.bytes = std::string(before.exists ? profile.Bytes() : std::string_view());
            std::optional<FileSnapshot::Identity> identity;
            FileSnapshot::Identity now;
            if (before.exists && profile.IdentityNow(now)) {
                identity = now;
            }
            after = before;
            ways.clear();
            for (std::size_t n = 0; n < ofFile.size(); ++n) {
                ways.push_back(
                    TakeBack(path, (*entries)[ofFile[n]], after, n == 0 ? identity : std::nullopt));
            }
            Rewrite rewrite;
            if (after.exists != before.exists || after.bytes != before.bytes) {
                rewrite.kind = after.exists ? Rewrite::Kind::Bytes : Rewrite::Kind::Remove;
                rewrite.bytes = after.bytes;
            }
            return rewrite;
        };
        hooks.saved = [&](SettingsFile& file) {
            FileSnapshot::Identity identity;
            left.reset();
            if (after.exists && file.File().IdentityNow(identity)) {
                left = identity;
            }
        };
        const EditOutcome outcome = registry::RewriteSettings(path.c_str(), options, hooks);
        FailUnlessDone(path, outcome, before.exists);
        report.changed = outcome.kind == EditOutcome::Kind::Saved ||
                         (outcome.kind == EditOutcome::Kind::Previewed &&
                          (after.exists != before.exists || after.bytes != before.bytes));
        if (report.changed && call.journal != nullptr) {
            std::optional<std::string_view> was;
            std::optional<std::string_view> now;
            if (before.exists) {
                was = before.bytes;
            }
            if (after.exists) {
                now = after.bytes;
            }
            report.journal = JournalLine(EntryOf(path, was, now, left));
        }
        std::string diff;
        if (call.Has(kDryRun) && report.changed) {
            diff = UnifiedDiff(TextOf(before), TextOf(after), Shown(path));
        }
        if (call.Has(kJson)) {
            std::vector<std::string> words;
            for (const Way way : ways) {
                words.emplace_back(WayWord(way));
            }
            JsonLine line(path);
            line.Add("changed", report.changed).Add("undone", words);
            if (call.Has(kDryRun)) {
                line.Add("diff", diff);
            }
            report.out = line.Text();
        } else {
            report.out = std::move(diff);
        }
    };
}

}  // namespace protoreg::tool
