/*
 * Parses the text once, in the constructor, into line and section records that hold byte offsets,
 * then answers look-ups and builds edited copies from them. Find and WithValues share FindSection,
 * FindKey and ValueOf, so a write changes the same line that a read takes its value from. Text and
 * records stay as they are after parsing: WithValues collects edits against the old offsets and
 * returns a new string, which needs a ProfileDocument of its own to be read.
 */
#include "platform/ProfileDocument.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "platform/NoCase.h"

namespace protoreg::platform {

namespace {

#if defined(_WIN32)
constexpr std::string_view kDefaultLineEnding = "\r\n";
#else
constexpr std::string_view kDefaultLineEnding = "\n";
#endif

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

// One past the line ending that starts at `pos`: LF, CR or CRLF, where CRs
// before an LF count as one CRLF ("\r\r\n": a CRLF file once written through
// a layer that added a CR of its own).
std::size_t EndOfLineEnding(std::string_view text, std::size_t pos) {
    if (text[pos] == '\r') {
        const std::size_t afterCrs = text.find_first_not_of('\r', pos);
        if (afterCrs != std::string_view::npos && text[afterCrs] == '\n') {
            return afterCrs + 1;
        }
    }
    return pos + 1;
}

// [begin, end) of `text` without the blanks at either end.
std::pair<std::size_t, std::size_t> TrimRange(std::string_view text, std::size_t begin,
                                              std::size_t end) {
    while (begin < end && IsProfileBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsProfileBlank(text[end - 1])) {
        --end;
    }
    return {begin, end};
}

std::string_view Trim(std::string_view s) {
    const auto [begin, end] = TrimRange(s, 0, s.size());
    return s.substr(begin, end - begin);
}

// Trims [begin, end) of `text` and cuts it at its first NUL.
std::pair<std::size_t, std::size_t> TrimAndCut(std::string_view text, std::size_t begin,
                                               std::size_t end) {
    std::tie(begin, end) = TrimRange(text, begin, end);
    // Blanks just before the NUL stay, since trimming came first: "ab \0c" gives "ab " with its
    // space.
    const std::size_t nul = text.substr(begin, end - begin).find('\0');
    return {begin, nul == std::string_view::npos ? end : begin + nul};
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

bool HasMatchingQuotes(std::string_view s) {
    // The size test keeps a lone quote, which is its own front and back, from counting as a pair.
    return s.size() >= 2 && IsQuote(s.front()) && s.back() == s.front();
}

// The value as it must stand after '=' to read back as itself.
std::string QuoteIfNeeded(const std::string& value) {
    if (!value.empty() && (IsProfileBlank(value.front()) || IsProfileBlank(value.back()) ||
                           HasMatchingQuotes(value))) {
        // ValueOf strips just one outer pair, so no escaping is needed: the value 'a' is written
        // as "'a'" and reads back as 'a'.
        return '"' + value + '"';
    }
    return value;
}

}  // namespace

bool IsProfileBlank(char c) {
    switch (c) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case '\x1a':
        case ' ':
            return true;
        default:
            return false;
    }
}

bool IsStorableValue(std::string_view value) {
    // The explicit length keeps the NUL in the set; built from the bare literal, the view would
    // stop before it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

ProfileDocument::ProfileDocument(std::string text) : text_(std::move(text)) {
    Parse();
}

void ProfileDocument::Parse() {
    const std::size_t size = text_.size();
    // The unnamed section is there even for empty text, so sections_.back() is valid below. Being
    // first, it also answers a search for an empty name before any "[]" header can.
    sections_.push_back({std::string::npos, 0, 0});
    std::size_t pos = 0;
    while (pos < size) {
        Line line;
        line.begin = pos;
        line.end = pos;
        while (line.end < size && !IsLineBreak(text_[line.end])) {
            ++line.end;
        }
        std::size_t next = line.end;
        if (next < size) {
            // firstBreakEnd stops after one line ending, while next goes on past the whole run: in
            // "a\n\nb" they are 2 and 3. WithValues inserts at the first, so empty lines stay
            // below the new keys.
            line.firstBreakEnd = EndOfLineEnding(text_, next);
        } else {
            line.firstBreakEnd = line.end;
        }
        while (next < size && IsLineBreak(text_[next])) {
            ++next;
        }

        const auto [begin, end] = TrimRange(text_, line.begin, line.end);
        // Every search stays within the line, so parsing is linear in the text.
        const std::string_view content = std::string_view(text_).substr(begin, end - begin);
        const std::size_t close = content.rfind(']');
        if (begin == end) {
            line.kind = LineKind::Blank;
        } else if (text_[begin] == ';') {
            line.kind = LineKind::Comment;
        } else if (content.front() == '[' && close != std::string_view::npos && close > 0) {
            line.kind = LineKind::Header;
            // close counts from the trimmed content, so begin is added to get a place in the text:
            // for "  [ab] x", begin is 2 and close is 3, and the name spans 3 to 5.
            std::tie(line.nameBegin, line.nameEnd) = TrimAndCut(text_, begin + 1, begin + close);
            // A header ends the section before it. The 0 given as the new section's end is
            // replaced at the next header or, for the last section, after the loop.
            sections_.back().endLine = lines_.size();
            sections_.push_back({lines_.size(), lines_.size() + 1, 0});
        } else {
            line.kind = LineKind::Key;
            const std::size_t found = content.find('=');
            if (found != std::string_view::npos) {
                const std::size_t equals = begin + found;
                line.equals = equals;
                std::tie(line.nameBegin, line.nameEnd) = TrimAndCut(text_, begin, equals);
                std::tie(line.valueBegin, line.valueEnd) = TrimAndCut(text_, equals + 1, end);
            } else {
                // equals stays npos here, which is how Find and WithValues tell a bare key from
                // one with an empty value.
                std::tie(line.nameBegin, line.nameEnd) = TrimAndCut(text_, begin, end);
            }
        }
        lines_.push_back(line);
        pos = next;
    }
    sections_.back().endLine = lines_.size();
}

std::string_view ProfileDocument::NameOf(const Line& line) const {
    return std::string_view(text_).substr(line.nameBegin, line.nameEnd - line.nameBegin);
}

std::string_view ProfileDocument::SectionName(const Section& section) const {
    // npos is no index into lines_, so the unnamed section must be handled before the look-up.
    return section.header == std::string::npos ? std::string_view()
                                               : NameOf(lines_[section.header]);
}

const ProfileDocument::Section* ProfileDocument::FindSection(std::string_view name) const {
    name = Trim(name);
    for (const Section& section : sections_) {
        if (EqualsNoCase(SectionName(section), name)) {
            return &section;
        }
    }
    return nullptr;
}

const ProfileDocument::Line* ProfileDocument::FindKey(const Section& section,
                                                      std::string_view key) const {
    key = Trim(key);
    for (std::size_t i = section.firstLine; i < section.endLine; ++i) {
        const Line& line = lines_[i];
        // Comment and blank lines keep empty name ranges, so without the kind test a search for an
        // empty key would match them.
        if (line.kind == LineKind::Key && EqualsNoCase(NameOf(line), key)) {
            return &line;
        }
    }
    return nullptr;
}

std::string ProfileDocument::ValueOf(const Line& line) const {
    std::string_view value =
        std::string_view(text_).substr(line.valueBegin, line.valueEnd - line.valueBegin);
    if (HasMatchingQuotes(value)) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

std::optional<std::string> ProfileDocument::Find(std::string_view section,
                                                 std::string_view key) const {
    const Section* found = FindSection(section);
    const Line* line = found != nullptr ? FindKey(*found, key) : nullptr;
    if (line == nullptr || line->equals == std::string::npos) {
        return std::nullopt;
    }
    return ValueOf(*line);
}

std::string_view ProfileDocument::LineEnding() const {
    const std::size_t first = text_.find_first_of("\r\n");
    if (first == std::string::npos) {
        return kDefaultLineEnding;
    }
    if (text_[first] == '\n') {
        return "\n";
    }
    // "\r\r\n" measures 3 and gives CRLF, while "\r\r" has no LF after it, measures 1 and gives
    // CR.
    return EndOfLineEnding(text_, first) - first > 1 ? "\r\n" : "\r";
}

std::optional<std::string> ProfileDocument::WithValues(
    std::string_view section, const std::vector<ProfileEntry>& entries) const {
    const std::string_view newLine = LineEnding();
    const auto keyLine = [newLine](const ProfileEntry& entry) {
        return entry.key + '=' + QuoteIfNeeded(entry.value) + std::string(newLine);
    };

    const Section* found = FindSection(section);
    if (found == nullptr) {
        std::string text = text_;
        if (!text.empty() && !IsLineBreak(text.back())) {
            text += newLine;
        }
        text += '[';
        text += section;
        text += ']';
        text += newLine;
        for (const ProfileEntry& entry : entries) {
            text += keyLine(entry);
        }
        return text;
    }

    // Each edit replaces `erase` bytes at `pos` by `insert`. Edits of key
    // lines come in line order; the block of missing keys comes last, so that
    // at an equal position it lands after an edit of the same line.
    struct Edit {
        std::size_t pos;
        std::size_t erase;
        std::string insert;
    };
    std::vector<Edit> edits;
    std::string missing;
    for (const ProfileEntry& entry : entries) {
        const Line* line = FindKey(*found, entry.key);
        if (line == nullptr) {
            missing += keyLine(entry);
        } else if (line->equals == std::string::npos) {
            edits.push_back({line->end, 0, '=' + QuoteIfNeeded(entry.value)});
        } else if (ValueOf(*line) != entry.value) {
            // The erased part starts after the blanks that follow '=' and runs to the line's end,
            // so trailing blanks and anything behind a NUL go with the old value: "k =  old " set
            // to "new" becomes "k =  new".
            std::size_t pos = line->equals + 1;
            while (pos < line->end && IsProfileBlank(text_[pos])) {
                ++pos;
            }
            edits.push_back({pos, line->end - pos, QuoteIfNeeded(entry.value)});
        }
    }
    if (!missing.empty()) {
        // Starting from the header covers a section without key lines; for the unnamed section
        // this is npos.
        std::size_t anchor = found->header;
        for (std::size_t i = found->firstLine; i < found->endLine; ++i) {
            if (lines_[i].kind == LineKind::Key) {
                anchor = i;
            }
        }
        // The unnamed section without key lines offers no line to follow, so its keys open the
        // text, above any comments and the first header.
        if (anchor == std::string::npos) {
            edits.push_back({0, 0, std::move(missing)});
        } else if (const Line& line = lines_[anchor]; line.firstBreakEnd == line.end) {
            // The anchor is the text's last line and has no break; without one added, the first
            // new key would run on from it.
            edits.push_back({line.end, 0, std::string(newLine) + missing});
        } else {
            edits.push_back({line.firstBreakEnd, 0, std::move(missing)});
        }
    }
    if (edits.empty()) {
        return std::nullopt;
    }
    // Entries come in the caller's order, but the splice below needs ascending positions.
    // Stability matters on an unbroken last line: in "[s]\nk", setting k to 1 and a new n to 2
    // puts both edits at 5, and the result must be "[s]\nk=1\nn=2\n".
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.pos < b.pos; });

    // An upper bound, as erased bytes are not subtracted.
    std::size_t size = text_.size();
    for (const Edit& edit : edits) {
        size += edit.insert.size();
    }
    std::string text;
    text.reserve(size);
    std::size_t cursor = 0;
    for (const Edit& edit : edits) {
        // cursor is the first old byte not yet copied or erased; a pos below it would make this
        // unsigned length wrap.
        text.append(text_, cursor, edit.pos - cursor);
        text += edit.insert;
        cursor = edit.pos + edit.erase;
    }
    text.append(text_, cursor, std::string::npos);
    return text;
}

}  // namespace protoreg::platform
