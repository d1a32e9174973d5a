// INI-form profile text, read and edited by the rules of the Windows
// profile-file functions, so that files written by hand or by Windows
// programs read here exactly as they read there. Everything works on the
// text in place, in one forward scan that stops as soon as it has what it
// needs; nothing is kept per line.
//
// Reading rules
//  - Lines: any run of CR and LF bytes is one line break; a last line without
//    a break is read normally.
//  - Blanks: TAB, LF, VT, FF, CR, Ctrl-Z (0x1A) and space. They are trimmed
//    from both ends of a line, around the first '=', and inside "[ ]". No
//    other byte is a blank. Blank-only lines are ignored.
//  - Comment: a line whose first non-blank byte is ';'. Nothing else is a
//    comment: '#' starts an ordinary key name, and ';' or '#' after a value
//    belong to the value.
//  - Section header: a line starting with '[' that holds a ']'. The name runs
//    from after '[' to the last ']' of the line, trimmed; the rest is ignored.
//    A '[' line without ']' is an ordinary key line. Lines above the first
//    header belong to an unnamed section.
//  - Key line: any other line, split at its first '='; name and value are
//    trimmed. A line without '=' is a key without a value, which reads as
//    missing.
//  - NUL: a name or a value ends at its first NUL byte (after trimming).
//  - Value: after trimming and the NUL cut, one pair of matching outer quotes
//    ("..." or '...', at least two bytes) is removed; blanks inside are kept.
//  - Look-up: section and key names compare ignoring ASCII letter case, and
//    the requested names are trimmed too. Only the first section with the
//    name is searched, and within it the first key line with the name wins,
//    even when it has no '=' or an empty value.
//
// Writing rules (EditProfile)
//  - Only the values of the requested keys in the first section with the
//    name change: the same section and key lines that reading finds. On a key
//    line with '=', what follows the '=' and the blanks after it is replaced;
//    the key's spelling and the blanks around '=' stay. A key line without
//    '=' gets "=value" appended. A key line whose value already reads as the
//    new value is left alone.
//  - Missing keys go in one block, in the order requested, right after the
//    last key line of the section (any line that is not blank, not a comment
//    and not a header), or right after its header when it has none; so the
//    blank and comment lines that introduce the next section stay with it. A
//    missing section is appended at the end with its keys, after a line break
//    if the text does not end with one.
//  - Every other byte stays as it was. New lines end with the line ending of
//    the text's first line break (CRLF, LF or CR; CRs before an LF count as
//    CRLF), or with the platform's own when the text has none.
//  - A value that would not read back as itself (blanks at either end, or
//    the same quote at both ends) is written inside double quotes. Values
//    holding CR, LF or NUL cannot be written (see IsStorableValue).
#ifndef PROTOREG_PROFILE_PROFILETEXT_H
#define PROTOREG_PROFILE_PROFILETEXT_H

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace protoreg::profile {

// True when `value` can stand on one line: it holds no CR, LF or NUL byte.
bool IsStorableValue(std::string_view value);

// One line of profile text as the reading rules see it. Positions are
// offsets into the whole text, also where a scanner holds only part of it.
struct ProfileLine {
    enum class Kind { Blank, Comment, Header, Key };

    Kind kind = Kind::Blank;
    std::size_t begin = 0;                        // first byte of the line
    std::size_t end = 0;                          // one past its last byte, before the break
    std::size_t firstBreakEnd = 0;                // one past its first line ending (`end` if none)
    std::size_t next = 0;                         // where the next line starts
    std::string_view name;                        // header or key name: trimmed, cut at NUL
    std::size_t equals = std::string_view::npos;  // a key line's first '='
    std::string_view value;  // a key line's value: trimmed, cut at NUL, still quoted
};

// Walks the lines of a text from its start, one at a time. The text may
// arrive in parts: a scanner of an incomplete text asks for more (NeedMore)
// rather than take a line whose end it has not seen, and goes on once
// Extend gives it the longer text. The part before Unread() may be let go
// of as the text arrives, so that a long text passes through a small window.
class ProfileScanner {
  public:
    enum class Step { Line, NeedMore, End };

    explicit ProfileScanner(std::string_view text, bool complete = true)
        : text_(text), complete_(complete) {}

    // The text so far, longer than before (the same bytes first), and
    // whether it is now whole.
    void Extend(std::string_view text, bool complete) { Extend(text, base_, complete); }
    // The same, where `text` holds the whole text from offset `base` on,
    // `base` lying between Base() and Unread().
    void Extend(std::string_view text, std::size_t base, bool complete);
    // The part of the text held: the whole text from Base() on.
    std::string_view Text() const { return text_; }
    std::size_t Base() const { return base_; }
    // Where the scan goes on: it needs no byte before this offset again.
    std::size_t Unread() const { return base_ + pos_; }
    // The line ending of the text's first line break (CRLF, LF or CR; CRs
    // before an LF count as CRLF), or the platform's own when the text has
    // none so far.
    std::string_view LineEnding() const;
    // Whether the text so far ends with a line-break byte.
    bool EndsWithLineBreak() const;

    // Reads the next line into `line`.
    Step Next(ProfileLine& line);
    // Reads the next section header into `line`, passing the lines before it
    // unread; with a filter, only a header whose name starts with a byte the
    // filter holds (see OnlyHeadersStartingWith).
    Step NextHeader(ProfileLine& line);
    // Lets NextHeader pass over headers whose names start with none of the
    // first bytes of `names` (ASCII letters in either case): a scan that
    // waits only for those sections need not read other headers.
    void OnlyHeadersStartingWith(const std::string_view* names, std::size_t count);

  private:
    // Gives the positions of a line found in text_ in the whole text.
    void Place(ProfileLine& line) const;
    // Asks for more text.
    Step NeedMore();

    std::string_view text_;
    bool complete_;
    std::size_t base_ = 0;              // where text_ starts in the whole text
    std::string_view firstLineEnding_;  // once the start is let go of
    bool lastIsLineBreak_ = false;      // of the text let go of, while text_ is empty
    std::size_t pos_ = 0;               // where the next line starts
    std::size_t searchFrom_ = 0;        // where NextHeader looks on for a '['
    std::size_t lineSearched_ = 0;      // how far back NextHeader has looked for a line start
    // Where the next LF and the next CR are (npos: not known).
    std::size_t nextLf_ = std::string_view::npos;
    std::size_t nextCr_ = std::string_view::npos;
    bool filtered_ = false;
    bool firstBytes_[256] = {};
};

// Follows a scan, line by line, to find up to kMaxKeys keys in the first
// section with a given name. The names must outlive the lookup.
class SectionLookup {
  public:
    static constexpr std::size_t kMaxKeys = 8;
    // How many lookups one scan may filter headers for.
    static constexpr std::size_t kMaxLookups = 8;

    // Looks for `keys` (at most kMaxKeys; any further ones are ignored) in
    // the first section named `section`.
    SectionLookup(std::string_view section, const std::string_view* keys, std::size_t count);
    SectionLookup(std::string_view section, std::initializer_list<std::string_view> keys)
        : SectionLookup(section, keys.begin(), keys.size()) {}

    // Takes the next line of the scan.
    void Feed(const ProfileLine& line);
    // The first section with the name has been passed, or does not exist
    // before the current line; nothing later can change the result.
    bool Done() const { return state_ == State::Done; }
    // The section was found.
    bool Found() const { return state_ != State::NotYet; }
    // The scan is in the section: its lines matter, not only its headers.
    bool Inside() const { return state_ == State::Inside; }
    // The name of the section looked for, trimmed.
    std::string_view Section() const { return section_; }

    // The i-th key's first line in the section, if any.
    const ProfileLine* KeyLine(std::size_t i) const {
        return i < keyCount_ && found_[i] ? &lines_[i] : nullptr;
    }
    // The i-th key's value, outer quotes removed (a view into the text);
    // nothing when the key is missing or its line has no '='.
    std::optional<std::string_view> Value(std::size_t i) const;
    // The section's header line (absent for the unnamed section), and its
    // last key line if it has one.
    const ProfileLine* Header() const { return hasHeader_ ? &header_ : nullptr; }
    const ProfileLine* LastKeyLine() const { return hasLastKey_ ? &lastKey_ : nullptr; }

  private:
    enum class State { NotYet, Inside, Done };

    std::string_view section_;
    std::string_view keys_[kMaxKeys];
    std::size_t keyCount_ = 0;
    State state_ = State::NotYet;
    bool found_[kMaxKeys] = {};
    ProfileLine lines_[kMaxKeys];
    bool hasHeader_ = false;
    ProfileLine header_;
    bool hasLastKey_ = false;
    ProfileLine lastKey_;
};

// Scans from the start with `scanner`, feeding each lookup, until
// `enough()` is true or the text ends. Where no lookup is inside its
// section, the scan jumps from header to header. When the scanner needs more
// text, `more(scanner, letGo)` extends it and returns true, or returns false
// to end the scan (the text could not be read on). `letGo` says that no
// lookup holds a line yet: the text before scanner.Unread() may be let go
// of. Otherwise the held text must stay where it is, for the lookups' views
// point into it.
template <typename Enough, typename More>
void ScanProfile(ProfileScanner& scanner, std::initializer_list<SectionLookup*> lookups,
                 Enough enough, More more) {
    ProfileLine line;
    std::string_view names[SectionLookup::kMaxLookups];
    std::size_t count = 0;
    for (const SectionLookup* lookup : lookups) {
        if (count < SectionLookup::kMaxLookups) {
            names[count++] = lookup->Section();
        }
    }
    if (count == lookups.size()) {
        scanner.OnlyHeadersStartingWith(names, count);
    }
    while (!enough()) {
        bool inside = false;
        bool holding = false;
        for (const SectionLookup* lookup : lookups) {
            inside = inside || lookup->Inside();
            holding = holding || lookup->Found();
        }
        const ProfileScanner::Step step = inside ? scanner.Next(line) : scanner.NextHeader(line);
        if (step == ProfileScanner::Step::End) {
            return;
        }
        if (step == ProfileScanner::Step::NeedMore) {
            if (!more(scanner, !holding)) {
                return;
            }
            continue;
        }
        for (SectionLookup* lookup : lookups) {
            lookup->Feed(line);
        }
    }
}

// Scans the whole `text` until every lookup is done or the text ends.
void ScanProfile(std::string_view text, std::initializer_list<SectionLookup*> lookups);

// The value of `key` in the first section named `section`, or nothing when
// the section or the key is missing or the key's first line has no '='.
std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key);

struct ProfileEntry {
    std::string key;
    std::string value;
};

// A piece of an edited text: bytes in memory (new text, or old text that
// the scan held), or a range of the old text that the scan let go of.
struct TextPiece {
    std::string_view bytes;                         // when held
    std::size_t oldBegin = std::string_view::npos;  // else [oldBegin, oldBegin + oldSize)
    std::size_t oldSize = 0;

    bool Held() const { return oldBegin == std::string_view::npos; }
};

// A text after an edit: the spans of the old text that stay and the new text
// between them, in order, then (for an edit of a text read only in part) the
// rest of the old text, from Covered() on, unchanged. Nothing of the old text
// is copied; the new file can be written from the pieces as they are.
class EditedText {
  public:
    // In order: views into the old text and into this object, and the
    // ranges of the old text that were let go of.
    std::vector<TextPiece> Pieces() const;
    // How much of the old text the pieces cover; the rest follows unchanged.
    std::size_t Covered() const { return oldBase_ + old_.size(); }
    // The pieces in one string. Throws std::logic_error where part of the
    // old text was let go of.
    std::string Join() const;

  private:
    friend class TextEditor;

    struct Span {
        bool inserted;      // from inserted_, else from the old text
        std::size_t begin;  // in inserted_, or in the whole old text
        std::size_t size;
    };

    std::string_view old_;  // the old text held, from oldBase_ on
    std::size_t oldBase_ = 0;
    std::string inserted_;
    std::vector<Span> spans_;
};

// The text, with `prefix` in front, after setting each entry's key to its
// value in the first section named `section` by the writing rules; nothing
// when every key already reads as its value (the text would not change).
// Every value must pass IsStorableValue. The result refers to `text`, which
// must outlive it. Throws std::invalid_argument for more than
// SectionLookup::kMaxKeys entries.
std::optional<EditedText> EditProfile(std::string_view text, std::string_view section,
                                      const std::vector<ProfileEntry>& entries,
                                      std::string_view prefix = {});

// The same for a text that arrives in parts, from `scanner`, which must not
// have been used yet (see ScanProfile for `more`). The edit reads only as far
// as it must: the result covers the text up to where it stopped, and refers
// to the text that the scanner holds at the end. Where `more` fails, the
// result is meaningless and the caller must drop it.
template <typename More>
std::optional<EditedText> EditProfile(ProfileScanner& scanner, std::string_view section,
                                      const std::vector<ProfileEntry>& entries,
                                      std::string_view prefix, More more);

namespace detail {
// The edit once the scan of `lookup` is over, on the text scanned so far.
std::optional<EditedText> FinishEdit(const ProfileScanner& scanner, const SectionLookup& lookup,
                                     std::string_view section,
                                     const std::vector<ProfileEntry>& entries,
                                     std::string_view prefix);
// A lookup of the entries' keys; throws std::invalid_argument for more than
// SectionLookup::kMaxKeys entries.
SectionLookup LookupFor(std::string_view section, const std::vector<ProfileEntry>& entries);
}  // namespace detail

template <typename More>
std::optional<EditedText> EditProfile(ProfileScanner& scanner, std::string_view section,
                                      const std::vector<ProfileEntry>& entries,
                                      std::string_view prefix, More more) {
    SectionLookup lookup = detail::LookupFor(section, entries);
    ScanProfile(
        scanner, {&lookup}, [&lookup] { return lookup.Done(); }, more);
    return detail::FinishEdit(scanner, lookup, section, entries, prefix);
}

}  // namespace protoreg::profile

#endif  // PROTOREG_PROFILE_PROFILETEXT_H
