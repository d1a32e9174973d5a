/*
 * Reports what a load would pass over, replace or read in an unexpected way in a settings file.
 * PrepareLint gives a task that opens one file, calls LintSettings and puts the findings into the
 * report as JSON or as text lines. LintSettings loads the file first, because the Linter relies on
 * the sections, line numbers and context the load finds. Linter::Run then scans the lines, judges
 * the file as a whole, reads the lists again without the load's rules and compares the two
 * results. ScanLines must come before CheckIsSettings, which uses the blank_ it sets.
 */
#include "Lint.h"

#include <protoreg/MultiUser.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "FileErrors.h"
#include "Json.h"
#include "Lists.h"
#include "Messages.h"
#include "ReadCommands.h"
#include "System.h"
#include "platform/NarrowText.h"
#include "registry/ListText.h"
#include "registry/StoredLists.h"
#include "text/NoCase.h"
#include "text/Utf.h"

namespace protoreg::tool {

namespace {

using profile::ProfileEncoding;
using registry::kStoredCount;
using registry::kStoredLists;

// Whether `bytes` is valid UTF-8 (no surrogate: a UTF-16 file's unpaired
// surrogate shows here as one).
bool IsValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = text::Utf8SequenceLength(bytes, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

bool HasBlankEnd(const std::string& name) {
    // The test for empty comes first because front and back need at least one character.
    return !name.empty() && (profile::IsBlank(name.front()) || profile::IsBlank(name.back()));
}

std::string Quoted(const std::string& name) {
    return "'" + Shown(name) + "'";
}

// Holds references to the caller's file and findings, which must outlive it. It serves one Run:
// blank_ is never set back to true.
class Linter {
  public:
    Linter(registry::SettingsFile& file, std::vector<Finding>& findings)
        : file_(file), findings_(findings) {}

    void Run(const CMultiUser& loaded) {
        ScanLines();
        CheckIsSettings();
        CMultiUser raw;
        // raw gets the lists as stored here, and CheckLoadRules later applies rules to it, so
        // checks of the stored lists belong before that call.
        const KeyLines lines = ReadStored(raw);
        CheckLoadRules(loaded, raw, lines);
        // UTF-16 is made of two-byte units: 7 bytes are three units and one spare byte, which
        // belongs to no character.
        if (IsUtf16() && file_.File().Bytes().size() % 2 == 1) {
            Add(file_.LastLine(), "bad-encoding",
                "the file ends in half a UTF-16 character (an odd last byte)");
        }
        // The checks add findings in their own order. A stable sort by line alone keeps that order
        // among findings of the same line.
        std::stable_sort(findings_.begin(), findings_.end(),
                         [](const Finding& a, const Finding& b) { return a.line < b.line; });
    }

  private:
    bool IsUtf16() const { return profile::IsUtf16(file_.File().encoding()); }

    void Add(std::size_t line, const char* code, std::string message) {
        findings_.push_back({line, code, std::move(message)});
    }

    // Every line: its encoding, and the sections and keys that a load
    // passes over because an earlier one counts.
    void ScanLines() {
        using Line = registry::SettingsFile::Line;
        // A file in plain bytes names no encoding, so it is held to UTF-8 only where the
        // platform's narrow text is UTF-8.
        const bool checkEncoding =
            file_.File().encoding() != ProfileEncoding::Bytes || platform::NarrowIsUtf8();
        const char* encodingName = IsUtf16() ? "UTF-16" : "UTF-8";
        std::size_t firstOf[2] = {0, 0};  // the header lines of "General", "ExtraKeys"
        int inside = -1;                  // the first of which the scan is in
        std::unordered_set<std::string> keys;
        file_.ForEachLine([&](const Line& line) {
            if (checkEncoding && !IsValidUtf8(line.text)) {
                Add(line.number, "bad-encoding",
                    std::string("bytes that are not valid ") + encodingName);
            }
            if (line.kind != Line::Kind::Blank) {
                blank_ = false;
            }
            // A header without its ']' arrives as a key line whose name starts with '['. It does
            // not end the section the scan is in, so the keys after it still count towards that
            // section.
            if (line.kind == Line::Kind::Key && !line.name.empty() && line.name.front() == '[') {
                Add(line.number, "unclosed-header",
                    "'" + Shown(std::string(line.text)) +
                        "' has no closing ']': a load reads no section here");
            }
            if (line.kind == Line::Kind::Header) {
                // Any header ends the current section. Only a first "General" or "ExtraKeys" sets
                // inside again, so keys in other sections, or in a second one of these, are not
                // compared.
                inside = -1;
                const std::string_view names[2] = {registry::kGeneral, registry::kExtraKeys};
                for (int i = 0; i < 2; ++i) {
                    if (!text::EqualsNoCase(line.name, names[i])) {
                        continue;
                    }
                    // 0 can stand for a section not met yet because lines count from 1.
                    if (firstOf[i] == 0) {
                        firstOf[i] = line.number;
                        inside = i;
                        // Starts afresh for each section, so the same key in "General" and in
                        // "ExtraKeys" is no duplicate.
                        keys.clear();
                    } else {
                        Add(line.number, "duplicate-section",
                            "a second section \"" + std::string(names[i]) +
                                "\": a load reads only the first, line " +
                                std::to_string(firstOf[i]));
                    }
                }
            } else if (line.kind == Line::Kind::Key && inside >= 0 &&
                       !keys.insert(text::FoldedNoCase(line.name)).second) {
                // insert reports false for a folded name already in the set, so two spellings that
                // differ only in letter case are one key. Each further line is reported, not just
                // the second.
                Add(line.number, "duplicate-key",
                    "the key " + Shown(std::string(line.name)) +
                        " again: a load reads only its first line in the section");
            }
        });
    }

    // A file from which a load takes no list at all: no settings file, or
    // one whose sections a load cannot find.
    void CheckIsSettings() {
        if (file_.HasGeneral() || !file_.Context().extraTypes.empty()) {
            return;
        }
        // A blank file lacks the sections too, so it is told apart first and gets this one finding
        // instead of the next.
        if (blank_) {
            Add(1, "empty-file", "the file is empty: a load gives empty lists");
            return;
        }
        Add(1, "no-settings",
            "no section \"General\" and no \"ExtraKeys\" types: a load gives empty lists; is "
            "this a settings file?");
    }

    // The lines a finding about a stored list points at: its key's, or the
    // section's where the key is missing.
    struct KeyLines {
        std::size_t key[kStoredCount] = {};
        std::size_t extra = 1;  // the "ExtraKeys" types' line
        std::size_t type = 1;   // "Type"'s, or the multi list's where it is missing
    };

    // Reads the four lists as stored, before the load's rules, into `raw`,
    // and checks their names.
    KeyLines ReadStored(CMultiUser& raw) {
        const registry::SettingsFile::LoadLines found = file_.Lines();
        KeyLines lines;
        const std::size_t generalLine = found.general != 0 ? found.general : 1;
        file_.LoadStored(raw);
        for (std::size_t i = 0; i < kStoredCount; ++i) {
            lines.key[i] = found.key[i] != 0 ? found.key[i] : generalLine;
            // AllLists follows the order of kStoredLists, so one index gives both the member of
            // raw and the word for messages.
            CheckNames(raw.*kStoredLists[i].list, AllLists()[i].name, lines.key[i]);
        }
        if (found.extraTypes != 0) {
            lines.extra = found.extraTypes;
        }
        // key[0] already has its own fallback, so this is a real line even where both keys are
        // missing.
        lines.type = found.type != 0 ? found.type : lines.key[0];
        return lines;
    }

    // What a load makes of the stored lists `raw` that a reader of the file
    // would not expect: `loaded` is the load's result.
    void CheckLoadRules(const CMultiUser& loaded, CMultiUser& raw, const KeyLines& lines) {
        const registry::LoadContext& context = file_.Context();
        const bool hasGeneral = file_.HasGeneral();
        if (!hasGeneral && !context.extraTypes.empty()) {
            Add(lines.extra, "no-general",
                "no section \"General\": a load takes the multi and active lists from "
                "\"ExtraKeys\" (" +
                    Shown(std::string(context.extraTypes)) + ")");
        }
        // Views instead of copies: they point into loaded, which is const here and outlives the
        // set.
        const std::unordered_set<std::string_view> multi(loaded.multiTypes.begin(),
                                                         loaded.multiTypes.end());
        for (const std::string& name : loaded.activeTypes) {
            if (multi.count(name) == 0) {
                // Without "General" the active list came from "ExtraKeys", so the finding points
                // at that line.
                Add(hasGeneral ? lines.key[1] : lines.extra, "active-not-known",
                    Quoted(name) + " is active but not in the multi list");
            }
        }
        // Only raw still shows that the stored list was empty: the load's rules may have filled
        // the one in loaded.
        if (raw.generateTypes.empty() && !loaded.activeTypes.empty()) {
            Add(hasGeneral ? lines.key[2] : lines.extra, "generate-from-active",
                "no generate list: a load marks every active type for generation (" +
                    Shown(registry::RenderListText(loaded.generateTypes)) + ")");
        }
        if (context.multiType) {
            // The rename rule is the one load rule that only "Type" switches
            // on: compare with a load that does not apply it.
            registry::LoadContext plain = context;
            // Changed in a copy, so the file's own context stays as the load left it. With all
            // else equal, a difference in multiTypes below can only come from this switch.
            plain.multiType = false;
            // Overwrites the stored lists in raw, so this has to stay the last use of them.
            registry::ApplyLoadRules(raw, plain);
            if (raw.multiTypes != loaded.multiTypes) {
                Add(lines.type, "kxweb-renamed",
                    "KXWeb reads as SAP_Web: the type is Multi and SapGui is known too");
            }
        }
    }

    // Names that stand twice in one list, or have blanks at an end.
    void CheckNames(const CStringArray& names, const char* list, std::size_t line) {
        // seen holds the names met and told those already reported: for A, A, A the second A
        // enters told and gives a finding, the third does not. Names compare exactly, so A and a
        // are two names.
        std::unordered_set<std::string> seen;
        std::unordered_set<std::string> told;
        for (const std::string& name : names) {
            if (!seen.insert(name).second && told.insert(name).second) {
                Add(line, "duplicate-name",
                    Quoted(name) + " stands twice in the " + list + " list");
            }
            if (HasBlankEnd(name)) {
                Add(line, "blank-ends",
                    Quoted(name) + " in the " + list + " list has blanks at an end");
            }
        }
    }

    registry::SettingsFile& file_;
    std::vector<Finding>& findings_;
    bool blank_ = true;  // no line but blank ones
};

}  // namespace

bool LintSettings(registry::SettingsFile& file, std::vector<Finding>& findings) {
    // Cleared before the first way out, so a caller who gets false holds no findings of an earlier
    // file.
    findings.clear();
    CMultiUser loaded;
    if (!file.File().ReadAll() || !file.Load(loaded, registry::SettingsFile::Scope::Whole)) {
        return false;
    }
    Linter(file, findings).Run(loaded);
    return true;
}

FileTask PrepareLint(Invocation& call) {
    // The task keeps a reference to call, which must live as long as the task does.
    return [&call](const std::string& path, FileReport& report) {
        registry::SettingsFile file = OpenToRead(call, path);
        CheckReadable(path, file);
        std::vector<Finding> findings;
        if (!LintSettings(file, findings)) {
            FailRead(path, file.File().Problem());
        }
        // Findings are a negative answer and not a failure: the file was read, and the report is
        // still filled.
        report.status = findings.empty() ? kSuccess : kNegative;
        if (call.Has(kJson)) {
            std::ostringstream array;
            array << '[';
            // Empty before the first finding and a comma from then on, so the array has no comma
            // at either end.
            const char* separator = "";
            for (const Finding& finding : findings) {
                // The codes are fixed plain words and need no escaping. A message can hold names
                // from the file, so it goes through WriteJsonString.
                array << separator << "{\"line\": " << finding.line << ", \"code\": \""
                      << finding.code << "\", \"message\": ";
                WriteJsonString(array, finding.message);
                array << '}';
                separator = ", ";
            }
            array << ']';
            report.out = JsonLine(path).AddJson("findings", array.str()).Text();
            return;
        }
        // With no findings the text form adds nothing to the report, while the JSON form above
        // still gives a line with an empty array.
        const std::string shown = Shown(path);
        for (const Finding& finding : findings) {
            report.out += shown + ":" + std::to_string(finding.line) + ": " + finding.code + ": " +
                          finding.message + '\n';
        }
    };
}

}  // namespace protoreg::tool
