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
#include "profile/ProfileScan.h"
#include "registry/ListText.h"
#include "registry/StoredLists.h"
#include "text/NoCase.h"
#include "text/Utf.h"

namespace protoreg::tool {

namespace {

using profile::ProfileEncoding;
using profile::ProfileLine;
using profile::ProfileScanner;
using profile::SectionLookup;
using registry::kStoredCount;
using registry::kStoredLists;

// Line numbers of offsets into a text, as an editor counts lines (LF, CRLF
// or CR ends a line), for offsets asked in increasing order.
class LineCounter {
  public:
    explicit LineCounter(std::string_view text) : text_(text) {}

    std::size_t LineAt(std::size_t offset) {
        if (offset < pos_) {
            pos_ = 0;
            line_ = 1;
        }
        for (; pos_ < offset && pos_ < text_.size(); ++pos_) {
            const char c = text_[pos_];
            if (c == '\n' || (c == '\r' && (pos_ + 1 == text_.size() || text_[pos_ + 1] != '\n'))) {
                ++line_;
            }
        }
        return line_;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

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
    return !name.empty() && (profile::IsBlank(name.front()) || profile::IsBlank(name.back()));
}

std::string Quoted(const std::string& name) {
    return "'" + Shown(name) + "'";
}

class Linter {
  public:
    Linter(registry::SettingsFile& file, std::vector<Finding>& findings)
        : file_(file), text_(file.File().Text()), findings_(findings), lines_(text_) {}

    void Run(const CMultiUser& loaded) {
        ScanLines();
        SectionLookup general(registry::kGeneral,
                              {kStoredLists[0].key, kStoredLists[1].key, kStoredLists[2].key,
                               kStoredLists[3].key, registry::kTypeKey});
        SectionLookup extra(registry::kExtraKeys, {registry::kExtraTypesKey});
        profile::ScanProfile(text_, {&general, &extra});
        CMultiUser raw;
        const KeyLines lines = ReadStored(general, extra, raw);
        CheckLoadRules(loaded, raw, general, lines);
        if (IsUtf16() && file_.File().Bytes().size() % 2 == 1) {
            Add(lines_.LineAt(text_.size()), "bad-encoding",
                "the file ends in half a UTF-16 character (an odd last byte)");
        }
        std::stable_sort(findings_.begin(), findings_.end(),
                         [](const Finding& a, const Finding& b) { return a.line < b.line; });
    }

  private:
    bool IsUtf16() const {
        const ProfileEncoding encoding = file_.File().encoding();
        return encoding == ProfileEncoding::Utf16Le || encoding == ProfileEncoding::Utf16Be;
    }

    std::size_t LineOf(std::size_t offset) const { return LineCounter(text_).LineAt(offset); }

    void Add(std::size_t line, const char* code, std::string message) {
        findings_.push_back({line, code, std::move(message)});
    }

    // Every line: its encoding, and the sections and keys that a load
    // passes over because an earlier one counts.
    void ScanLines() {
        const bool checkEncoding =
            file_.File().encoding() != ProfileEncoding::Bytes || platform::NarrowIsUtf8();
        const char* encodingName = IsUtf16() ? "UTF-16" : "UTF-8";
        ProfileScanner scanner(text_);
        ProfileLine line;
        std::size_t firstOf[2] = {0, 0};  // the header lines of "General", "ExtraKeys"
        int inside = -1;                  // the first of which the scan is in
        std::unordered_set<std::string> keys;
        while (scanner.Next(line) == ProfileScanner::Step::Line) {
            const std::size_t number = lines_.LineAt(line.begin);
            if (checkEncoding && !IsValidUtf8(text_.substr(line.begin, line.end - line.begin))) {
                Add(number, "bad-encoding",
                    std::string("bytes that are not valid ") + encodingName);
            }
            if (line.kind == ProfileLine::Kind::Header) {
                inside = -1;
                const std::string_view names[2] = {registry::kGeneral, registry::kExtraKeys};
                for (int i = 0; i < 2; ++i) {
                    if (!text::EqualsNoCase(line.name, names[i])) {
                        continue;
                    }
                    if (firstOf[i] == 0) {
                        firstOf[i] = number;
                        inside = i;
                        keys.clear();
                    } else {
                        Add(number, "duplicate-section",
                            "a second section \"" + std::string(names[i]) +
                                "\": a load reads only the first, line " +
                                std::to_string(firstOf[i]));
                    }
                }
            } else if (line.kind == ProfileLine::Kind::Key && inside >= 0) {
                std::string key(line.name);
                std::transform(key.begin(), key.end(), key.begin(), [](char c) {
                    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                });
                if (!keys.insert(key).second) {
                    Add(number, "duplicate-key",
                        "the key " + Shown(std::string(line.name)) +
                            " again: a load reads only its first line in the section");
                }
            }
        }
    }

    // The lines a finding about a stored list points at: its key's, or the
    // section's where the key is missing.
    struct KeyLines {
        std::size_t key[kStoredCount] = {};
        std::size_t extra = 1;  // the "ExtraKeys" types' line
    };

    // Reads the four lists as stored, before the load's rules, into `raw`,
    // and checks their names.
    KeyLines ReadStored(const SectionLookup& general, const SectionLookup& extra, CMultiUser& raw) {
        KeyLines lines;
        const std::size_t generalLine =
            general.Header() != nullptr ? LineOf(general.Header()->begin) : 1;
        for (std::size_t i = 0; i < kStoredCount; ++i) {
            const ProfileLine* key = general.KeyLine(i);
            lines.key[i] = key != nullptr ? LineOf(key->begin) : generalLine;
            const std::optional<std::string_view> value = general.Value(i);
            if (value && !value->empty()) {
                std::string storage;
                registry::ParseListText(file_.File().Narrow(*value, storage),
                                        raw.*kStoredLists[i].list);
            }
            CheckNames(raw.*kStoredLists[i].list, AllLists()[i].name, lines.key[i]);
        }
        const ProfileLine* extraKey = extra.KeyLine(0);
        if (extraKey != nullptr) {
            lines.extra = LineOf(extraKey->begin);
        }
        return lines;
    }

    // What a load makes of the stored lists `raw` that a reader of the file
    // would not expect: `loaded` is the load's result.
    void CheckLoadRules(const CMultiUser& loaded, CMultiUser& raw, const SectionLookup& general,
                        const KeyLines& lines) {
        const registry::LoadContext& context = file_.Context();
        const bool hasGeneral = file_.HasGeneral();
        if (!hasGeneral && !context.extraTypes.empty()) {
            Add(lines.extra, "no-general",
                "no section \"General\": a load takes the multi and active lists from "
                "\"ExtraKeys\" (" +
                    Shown(std::string(context.extraTypes)) + ")");
        }
        const std::unordered_set<std::string_view> multi(loaded.multiTypes.begin(),
                                                         loaded.multiTypes.end());
        for (const std::string& name : loaded.activeTypes) {
            if (multi.count(name) == 0) {
                Add(hasGeneral ? lines.key[1] : lines.extra, "active-not-known",
                    Quoted(name) + " is active but not in the multi list");
            }
        }
        if (raw.generateTypes.empty() && !loaded.activeTypes.empty()) {
            Add(hasGeneral ? lines.key[2] : lines.extra, "generate-from-active",
                "no generate list: a load marks every active type for generation (" +
                    Shown(registry::RenderListText(loaded.generateTypes)) + ")");
        }
        if (context.multiType) {
            // The rename rule is the one load rule that only "Type" switches
            // on: compare with a load that does not apply it.
            registry::LoadContext plain = context;
            plain.multiType = false;
            registry::ApplyLoadRules(raw, plain);
            if (raw.multiTypes != loaded.multiTypes) {
                const ProfileLine* type = general.KeyLine(kStoredCount);
                Add(type != nullptr ? LineOf(type->begin) : lines.key[0], "kxweb-renamed",
                    "KXWeb reads as SAP_Web: the type is Multi and SapGui is known too");
            }
        }
    }

    // Names that stand twice in one list, or have blanks at an end.
    void CheckNames(const CStringArray& names, const char* list, std::size_t line) {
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
    std::string_view text_;
    std::vector<Finding>& findings_;
    LineCounter lines_;
};

}  // namespace

bool LintSettings(registry::SettingsFile& file, std::vector<Finding>& findings) {
    findings.clear();
    CMultiUser loaded;
    if (!file.File().ReadAll() || !file.Load(loaded, registry::SettingsFile::Scope::Whole)) {
        return false;
    }
    Linter(file, findings).Run(loaded);
    return true;
}

FileTask PrepareLint(const Invocation& call) {
    return [&call](const std::string& path, FileReport& report) {
        registry::SettingsFile file = OpenToRead(call, path);
        CheckOpened(path, file);
        std::vector<Finding> findings;
        if (!LintSettings(file, findings)) {
            FailRead(path, file.File().Problem());
        }
        if (!file.HasGeneral() && file.Context().extraTypes.empty()) {
            Warn(Shown(path) +
                 ": no section \"General\" and no \"ExtraKeys\" types: is this a settings file?");
        }
        report.status = findings.empty() ? kSuccess : kNegative;
        if (call.Has(kJson)) {
            std::ostringstream array;
            array << '[';
            const char* separator = "";
            for (const Finding& finding : findings) {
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
        const std::string shown = Shown(path);
        for (const Finding& finding : findings) {
            report.out += shown + ":" + std::to_string(finding.line) + ": " + finding.code + ": " +
                          finding.message + '\n';
        }
    };
}

}  // namespace protoreg::tool
