#include "profile/ProfileText.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "profile/NoCase.h"

namespace protoreg::profile {

namespace {

#if defined(_WIN32)
constexpr std::string_view kDefaultLineEnding = "\r\n";
#else
constexpr std::string_view kDefaultLineEnding = "\n";
#endif

constexpr std::size_t npos = std::string_view::npos;

bool IsBlank(char c) {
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

bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

// One past the line ending that starts at `pos`: LF, CR or CRLF, where CRs
// before an LF count as one CRLF ("\r\r\n": a CRLF file once written through
// a layer that added a CR of its own).
std::size_t EndOfLineEnding(std::string_view text, std::size_t pos) {
    if (text[pos] == '\r') {
        const std::size_t afterCrs = text.find_first_not_of('\r', pos);
        if (afterCrs != npos && text[afterCrs] == '\n') {
            return afterCrs + 1;
        }
    }
    return pos + 1;
}

// [begin, end) of `text` without the blanks at either end.
std::pair<std::size_t, std::size_t> TrimRange(std::string_view text, std::size_t begin,
                                              std::size_t end) {
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return {begin, end};
}

std::string_view Trim(std::string_view s) {
    const auto [begin, end] = TrimRange(s, 0, s.size());
    return s.substr(begin, end - begin);
}

// [begin, end) of `text`, trimmed and cut at its first NUL.
std::string_view TrimAndCut(std::string_view text, std::size_t begin, std::size_t end) {
    std::tie(begin, end) = TrimRange(text, begin, end);
    const std::string_view part = text.substr(begin, end - begin);
    return part.substr(0, part.find('\0'));
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

bool HasMatchingQuotes(std::string_view s) {
    return s.size() >= 2 && IsQuote(s.front()) && s.back() == s.front();
}

std::string_view Unquote(std::string_view value) {
    return HasMatchingQuotes(value) ? value.substr(1, value.size() - 2) : value;
}

// The value as it must stand after '=' to read back as itself.
std::string QuoteIfNeeded(const std::string& value) {
    if (!value.empty() &&
        (IsBlank(value.front()) || IsBlank(value.back()) || HasMatchingQuotes(value))) {
        return '"' + value + '"';
    }
    return value;
}

// The line ending of the text's first line break; the platform's own when
// it has none.
std::string_view FirstLineEnding(std::string_view text) {
    const std::size_t first = text.find_first_of("\r\n");
    if (first == npos) {
        return kDefaultLineEnding;
    }
    if (text[first] == '\n') {
        return "\n";
    }
    return EndOfLineEnding(text, first) - first > 1 ? "\r\n" : "\r";
}

// The next LF at or after `from`, or the end of the text; a found LF is
// remembered in `cache` (npos: not known), so that the search stays linear
// however far apart the LFs are.
std::size_t NextLf(std::string_view text, std::size_t from, std::size_t& cache) {
    if (cache != npos && cache >= from) {
        return cache;
    }
    const void* found = std::memchr(text.data() + from, '\n', text.size() - from);
    if (found == nullptr) {
        cache = npos;  // none yet: more text may bring one
        return text.size();
    }
    cache = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    return cache;
}

// The first CR in [from, limit), or `limit`. A CR found past the current
// line is remembered in `cache`; each byte is searched at most once.
std::size_t NextCr(std::string_view text, std::size_t from, std::size_t limit, std::size_t& cache) {
    if (cache != npos && cache >= from) {
        return std::min(cache, limit);
    }
    const void* found = std::memchr(text.data() + from, '\r', limit - from);
    if (found == nullptr) {
        cache = npos;
        return limit;
    }
    cache = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    return cache;
}

// The start of the last line after `pos` that a whole line break comes
// before (one followed by a byte that is not a break), or `pos` when there is
// none: a run of breaks at the end of the text may go on in more text, and so
// may the line before it. `searched` tells where an earlier search of a
// shorter text stopped, having found none after `pos`: the search does not
// go back past it, and each byte is searched at most twice.
std::size_t LastLineStart(std::string_view text, std::size_t pos, std::size_t& searched) {
    const std::size_t floor = std::max(pos, searched);
    std::size_t i = text.size();
    while (i > floor && IsLineBreak(text[i - 1])) {
        --i;
    }
    searched = i;
    while (i > floor && !IsLineBreak(text[i - 1])) {
        --i;
    }
    return i > floor ? i : pos;
}

// Sorts `line` as blank, comment, header or key line, and finds its parts.
void Classify(std::string_view text, ProfileLine& line) {
    const auto [begin, end] = TrimRange(text, line.begin, line.end);
    line.name = {};
    line.value = {};
    line.equals = npos;
    if (begin == end) {
        line.kind = ProfileLine::Kind::Blank;
        return;
    }
    if (text[begin] == ';') {
        line.kind = ProfileLine::Kind::Comment;
        return;
    }
    // Every search stays within the line, so a scan is linear in the text.
    const std::string_view content = text.substr(begin, end - begin);
    if (content.front() == '[') {
        const std::size_t close = content.rfind(']');
        if (close != npos && close > 0) {
            line.kind = ProfileLine::Kind::Header;
            line.name = TrimAndCut(text, begin + 1, begin + close);
            return;
        }
    }
    line.kind = ProfileLine::Kind::Key;
    const std::size_t found = content.find('=');
    if (found == npos) {
        line.name = TrimAndCut(text, begin, end);
        return;
    }
    line.equals = begin + found;
    line.name = TrimAndCut(text, begin, line.equals);
    line.value = TrimAndCut(text, line.equals + 1, end);
}

}  // namespace

bool IsStorableValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == npos;
}

void ProfileScanner::Extend(std::string_view text, std::size_t base, bool complete) {
    if (base != base_) {
        const std::size_t shift = base - base_;
        const auto shifted = [shift](std::size_t pos) {
            return pos != npos && pos >= shift ? pos - shift : npos;
        };
        pos_ -= shift;
        searchFrom_ = std::max(searchFrom_, shift) - shift;
        lineSearched_ = std::max(lineSearched_, shift) - shift;
        nextLf_ = shifted(nextLf_);
        nextCr_ = shifted(nextCr_);
        base_ = base;
    }
    if (!text_.empty()) {
        lastIsLineBreak_ = IsLineBreak(text_.back());
    }
    text_ = text;
    complete_ = complete;
}

ProfileScanner::Step ProfileScanner::NeedMore() {
    // The caller may let go of the text before Unread() now: the first line
    // break, which lies before it whole where Unread() is past the start,
    // is kept in mind.
    if (base_ == 0 && pos_ > 0 && firstLineEnding_.empty()) {
        firstLineEnding_ = FirstLineEnding(text_);
    }
    return Step::NeedMore;
}

std::string_view ProfileScanner::LineEnding() const {
    return base_ == 0 ? FirstLineEnding(text_) : firstLineEnding_;
}

bool ProfileScanner::EndsWithLineBreak() const {
    return text_.empty() ? lastIsLineBreak_ : IsLineBreak(text_.back());
}

void ProfileScanner::Place(ProfileLine& line) const {
    line.begin += base_;
    line.end += base_;
    line.firstBreakEnd += base_;
    line.next += base_;
    if (line.equals != npos) {
        line.equals += base_;
    }
}

ProfileScanner::Step ProfileScanner::Next(ProfileLine& line) {
    const std::size_t size = text_.size();
    if (pos_ >= size) {
        return complete_ ? Step::End : NeedMore();
    }
    const std::size_t end = NextCr(text_, pos_, NextLf(text_, pos_, nextLf_), nextCr_);
    std::size_t next = end;
    while (next < size && IsLineBreak(text_[next])) {
        ++next;
    }
    if (next == size && !complete_) {
        return NeedMore();  // the line, or its run of breaks, may go on
    }
    line.begin = pos_;
    line.end = end;
    line.firstBreakEnd = end < size ? EndOfLineEnding(text_, end) : end;
    line.next = next;
    Classify(text_, line);
    Place(line);
    pos_ = next;
    return Step::Line;
}

ProfileScanner::Step ProfileScanner::NextHeader(ProfileLine& line) {
    const std::size_t size = text_.size();
    std::size_t from = std::max(searchFrom_, pos_);
    while (from < size) {
        const void* found = std::memchr(text_.data() + from, '[', size - from);
        if (found == nullptr) {
            break;
        }
        const auto bracket =
            static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
        // A header's '[' has only blanks between it and the start of its
        // line. pos_ always stands at the start of a line.
        std::size_t start = bracket;
        while (start > pos_ && IsBlank(text_[start - 1]) && !IsLineBreak(text_[start - 1])) {
            --start;
        }
        if (start != pos_ && !IsLineBreak(text_[start - 1])) {
            from = bracket + 1;
            continue;
        }
        if (filtered_) {
            // The first byte of the name tells whether the header can be one
            // that is waited for; any other is passed over unread.
            std::size_t first = bracket + 1;
            while (first < size && IsBlank(text_[first]) && !IsLineBreak(text_[first])) {
                ++first;
            }
            if (first == size && !complete_) {
                pos_ = start;
                searchFrom_ = bracket;
                return NeedMore();
            }
            if (first < size && !firstBytes_[static_cast<unsigned char>(text_[first])]) {
                from = bracket + 1;
                continue;
            }
        }
        // The line is short as a rule: find its end here rather than through
        // the cached searches that long runs of lines need.
        std::size_t end = bracket + 1;
        while (end < size && !IsLineBreak(text_[end])) {
            ++end;
        }
        std::size_t next = end;
        while (next < size && IsLineBreak(text_[next])) {
            ++next;
        }
        if (next == size && !complete_) {
            pos_ = start;
            searchFrom_ = bracket;
            return NeedMore();
        }
        line.begin = start;
        line.end = end;
        line.firstBreakEnd = end < size ? EndOfLineEnding(text_, end) : end;
        line.next = next;
        pos_ = next;
        searchFrom_ = next;
        Classify(text_, line);
        if (line.kind == ProfileLine::Kind::Header) {
            Place(line);
            return Step::Line;
        }
        from = next;  // a '[' line without ']': a key line
    }
    searchFrom_ = size;
    if (!complete_) {
        // The lines passed over are done with, all but the last, which may
        // hold a header yet.
        pos_ = LastLineStart(text_, pos_, lineSearched_);
        return NeedMore();
    }
    pos_ = size;
    return Step::End;
}

void ProfileScanner::OnlyHeadersStartingWith(const std::string_view* names, std::size_t count) {
    std::fill(std::begin(firstBytes_), std::end(firstBytes_), false);
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i].empty()) {
            return;  // the unnamed section: no filter
        }
        const char first = names[i].front();
        firstBytes_[static_cast<unsigned char>(first)] = true;
        if (first >= 'a' && first <= 'z') {
            firstBytes_[static_cast<unsigned char>(first - 'a' + 'A')] = true;
        } else if (first >= 'A' && first <= 'Z') {
            firstBytes_[static_cast<unsigned char>(first - 'A' + 'a')] = true;
        }
    }
    filtered_ = true;
}

SectionLookup::SectionLookup(std::string_view section, const std::string_view* keys,
                             std::size_t count)
    : section_(Trim(section)), keyCount_(std::min(count, kMaxKeys)) {
    for (std::size_t i = 0; i < keyCount_; ++i) {
        keys_[i] = Trim(keys[i]);
    }
    // The unnamed section is the text above the first header.
    if (section_.empty()) {
        state_ = State::Inside;
    }
}

void SectionLookup::Feed(const ProfileLine& line) {
    switch (state_) {
        case State::Done:
            return;
        case State::NotYet:
            if (line.kind == ProfileLine::Kind::Header && EqualsNoCase(line.name, section_)) {
                state_ = State::Inside;
                header_ = line;
                hasHeader_ = true;
            }
            return;
        case State::Inside:
            break;
    }
    if (line.kind == ProfileLine::Kind::Header) {
        state_ = State::Done;
        return;
    }
    if (line.kind != ProfileLine::Kind::Key) {
        return;
    }
    lastKey_ = line;
    hasLastKey_ = true;
    for (std::size_t i = 0; i < keyCount_; ++i) {
        if (!found_[i] && EqualsNoCase(line.name, keys_[i])) {
            found_[i] = true;
            lines_[i] = line;
        }
    }
}

std::optional<std::string_view> SectionLookup::Value(std::size_t i) const {
    const ProfileLine* line = KeyLine(i);
    if (line == nullptr || line->equals == npos) {
        return std::nullopt;
    }
    return Unquote(line->value);
}

void ScanProfile(std::string_view text, std::initializer_list<SectionLookup*> lookups) {
    ProfileScanner scanner(text);
    ScanProfile(
        scanner, lookups,
        [&lookups] {
            return std::all_of(lookups.begin(), lookups.end(),
                               [](const SectionLookup* lookup) { return lookup->Done(); });
        },
        [](ProfileScanner&, bool) { return false; });
}

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
    SectionLookup lookup(section, {key});
    ScanProfile(text, {&lookup});
    const std::optional<std::string_view> value = lookup.Value(0);
    if (!value) {
        return std::nullopt;
    }
    return std::string(*value);
}

std::vector<TextPiece> EditedText::Pieces() const {
    std::vector<TextPiece> pieces;
    pieces.reserve(spans_.size() + 1);
    for (const Span& span : spans_) {
        if (span.inserted) {
            pieces.push_back({std::string_view(inserted_).substr(span.begin, span.size)});
            continue;
        }
        // The part of the span before the text held was let go of.
        const std::size_t end = span.begin + span.size;
        const std::size_t held = std::max(span.begin, std::min(end, oldBase_));
        if (held > span.begin) {
            pieces.push_back({{}, span.begin, held - span.begin});
        }
        if (end > held) {
            pieces.push_back({old_.substr(held - oldBase_, end - held)});
        }
    }
    return pieces;
}

std::string EditedText::Join() const {
    std::size_t size = 0;
    for (const Span& span : spans_) {
        size += span.size;
    }
    std::string text;
    text.reserve(size);
    for (const TextPiece& piece : Pieces()) {
        if (!piece.Held()) {
            throw std::logic_error("EditedText::Join: part of the old text was let go of");
        }
        text += piece.bytes;
    }
    return text;
}

// Builds an EditedText from spans of the old text and new text.
class TextEditor {
  public:
    // `old` holds the old text from `base` on.
    TextEditor(std::string_view old, std::size_t base) {
        edited_.old_ = old;
        edited_.oldBase_ = base;
    }

    void Keep(std::size_t begin, std::size_t end) {
        if (end > begin) {
            edited_.spans_.push_back({false, begin, end - begin});
        }
    }
    void Insert(std::string_view text) {
        if (!text.empty()) {
            edited_.spans_.push_back({true, edited_.inserted_.size(), text.size()});
            edited_.inserted_ += text;
        }
    }
    EditedText Finish() { return std::move(edited_); }

  private:
    EditedText edited_;
};

namespace {

// One change of an edit: `erase` bytes at `pos` give way to `insert`.
struct Edit {
    std::size_t pos = 0;
    std::size_t erase = 0;
    std::string insert;
};

std::string KeyLineText(const ProfileEntry& entry, std::string_view newLine) {
    std::string line = entry.key + '=' + QuoteIfNeeded(entry.value);
    line += newLine;
    return line;
}

// The text with a new section holding every entry appended at its end.
EditedText AppendSection(const ProfileScanner& scanner, std::string_view section,
                         const std::vector<ProfileEntry>& entries, std::string_view prefix,
                         std::string_view newLine) {
    TextEditor editor(scanner.Text(), scanner.Base());
    const std::size_t size = scanner.Base() + scanner.Text().size();
    editor.Insert(prefix);
    editor.Keep(0, size);
    std::string added;
    if (size > 0 && !scanner.EndsWithLineBreak()) {
        added += newLine;
    }
    added += '[';
    added += section;
    added += ']';
    added += newLine;
    for (const ProfileEntry& entry : entries) {
        added += KeyLineText(entry, newLine);
    }
    editor.Insert(added);
    return editor.Finish();
}

// Where the block of missing keys goes: after the section's last key line,
// or after its header, or at the start of the text for an unnamed section
// without keys.
Edit MissingKeysEdit(const SectionLookup& lookup, std::string missing, std::string_view newLine) {
    const ProfileLine* anchor =
        lookup.LastKeyLine() != nullptr ? lookup.LastKeyLine() : lookup.Header();
    if (anchor == nullptr) {
        return {0, 0, std::move(missing)};
    }
    if (anchor->firstBreakEnd == anchor->end) {
        // The anchor ends the text without a line break.
        return {anchor->end, 0, std::string(newLine) + missing};
    }
    return {anchor->firstBreakEnd, 0, std::move(missing)};
}

// The edits that set each entry in the section `lookup` found, in text
// order. The scanner holds the section's lines.
std::vector<Edit> EditsFor(const ProfileScanner& scanner, const SectionLookup& lookup,
                           const std::vector<ProfileEntry>& entries, std::string_view newLine) {
    const std::string_view text = scanner.Text();
    std::vector<Edit> edits;
    std::string missing;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ProfileEntry& entry = entries[i];
        const ProfileLine* line = lookup.KeyLine(i);
        if (line == nullptr) {
            missing += KeyLineText(entry, newLine);
        } else if (line->equals == npos) {
            edits.push_back({line->end, 0, '=' + QuoteIfNeeded(entry.value)});
        } else if (Unquote(line->value) != entry.value) {
            std::size_t pos = line->equals + 1;
            while (pos < line->end && IsBlank(text[pos - scanner.Base()])) {
                ++pos;
            }
            edits.push_back({pos, line->end - pos, QuoteIfNeeded(entry.value)});
        }
    }
    if (!missing.empty()) {
        edits.push_back(MissingKeysEdit(lookup, std::move(missing), newLine));
    }
    // The block of missing keys comes last, so that at an equal position it
    // lands after the edit of the same line.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.pos < b.pos; });
    return edits;
}

EditedText ApplyEdits(const ProfileScanner& scanner, const std::vector<Edit>& edits,
                      std::string_view prefix) {
    TextEditor editor(scanner.Text(), scanner.Base());
    editor.Insert(prefix);
    std::size_t cursor = 0;
    for (const Edit& edit : edits) {
        editor.Keep(cursor, edit.pos);
        editor.Insert(edit.insert);
        cursor = edit.pos + edit.erase;
    }
    editor.Keep(cursor, scanner.Base() + scanner.Text().size());
    return editor.Finish();
}

}  // namespace

namespace detail {

SectionLookup LookupFor(std::string_view section, const std::vector<ProfileEntry>& entries) {
    if (entries.size() > SectionLookup::kMaxKeys) {
        throw std::invalid_argument("EditProfile: too many entries");
    }
    std::string_view keys[SectionLookup::kMaxKeys];
    for (std::size_t i = 0; i < entries.size(); ++i) {
        keys[i] = entries[i].key;
    }
    return SectionLookup(section, keys, entries.size());
}

std::optional<EditedText> FinishEdit(const ProfileScanner& scanner, const SectionLookup& lookup,
                                     std::string_view section,
                                     const std::vector<ProfileEntry>& entries,
                                     std::string_view prefix) {
    const std::string_view newLine = scanner.LineEnding();
    if (!lookup.Found()) {
        return AppendSection(scanner, section, entries, prefix, newLine);
    }
    const std::vector<Edit> edits = EditsFor(scanner, lookup, entries, newLine);
    if (edits.empty()) {
        return std::nullopt;
    }
    return ApplyEdits(scanner, edits, prefix);
}

}  // namespace detail

std::optional<EditedText> EditProfile(std::string_view text, std::string_view section,
                                      const std::vector<ProfileEntry>& entries,
                                      std::string_view prefix) {
    ProfileScanner scanner(text);
    return EditProfile(scanner, section, entries, prefix,
                       [](ProfileScanner&, bool) { return false; });
}

}  // namespace protoreg::profile
