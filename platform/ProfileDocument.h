// An INI-form profile file held in memory, read and edited by the rules of the
// Windows profile-file functions, so that files written by hand or by Windows
// programs read here exactly as they read there.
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
// Writing rules (WithValues)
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
#ifndef PROTOREG_PLATFORM_PROFILEDOCUMENT_H
#define PROTOREG_PLATFORM_PROFILEDOCUMENT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace protoreg::platform {

// The blank bytes of the reading rules.
bool IsProfileBlank(char c);

// True when `value` can stand on one line: it holds no CR, LF or NUL byte.
bool IsStorableValue(std::string_view value);

struct ProfileEntry {
    std::string key;
    std::string value;
};

class ProfileDocument {
  public:
    // Parses `text` (without byte-order mark) in one pass.
    explicit ProfileDocument(std::string text);

    const std::string& Text() const { return text_; }

    // The value of `key` in the first section named `section`, or nothing
    // when the section or the key is missing or the key's first line has no
    // '='.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;

    // The text with each entry's key set to its value in the first section
    // named `section`, by the writing rules; nothing when every key already
    // reads as its value (the text would not change). Every value must pass
    // IsStorableValue.
    std::optional<std::string> WithValues(std::string_view section,
                                          const std::vector<ProfileEntry>& entries) const;

  private:
    enum class LineKind { Blank, Comment, Header, Key };

    struct Line {
        std::size_t begin = 0;          // first byte of the line
        std::size_t end = 0;            // one past its last byte, before the break
        std::size_t firstBreakEnd = 0;  // one past its first line ending, if any
        LineKind kind = LineKind::Blank;
        std::size_t nameBegin = 0;  // header or key name: trimmed, cut at NUL
        std::size_t nameEnd = 0;
        std::size_t equals = std::string::npos;  // the key line's first '='
        std::size_t valueBegin = 0;              // trimmed, cut at NUL, still quoted
        std::size_t valueEnd = 0;
    };

    struct Section {
        std::size_t header;  // index of the header line; npos for the unnamed one
        std::size_t firstLine;
        std::size_t endLine;  // one past the last line of the section
    };

    void Parse();
    std::string_view NameOf(const Line& line) const;
    std::string_view SectionName(const Section& section) const;
    const Section* FindSection(std::string_view name) const;
    const Line* FindKey(const Section& section, std::string_view key) const;
    std::string ValueOf(const Line& line) const;
    std::string_view LineEnding() const;

    std::string text_;
    std::vector<Line> lines_;
    std::vector<Section> sections_;
};

}  // namespace protoreg::platform

#endif  // PROTOREG_PLATFORM_PROFILEDOCUMENT_H
