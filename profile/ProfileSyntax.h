// The lexical rules of INI-form profile text, line by line, as the Windows
// profile-file functions apply them, so that files written by hand or by
// Windows programs read here exactly as they read there. Reading
// (profile/ProfileScan.h) and editing (profile/ProfileEdit.h) both follow
// them.
//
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
//    A '[' line without ']' is an ordinary key line.
//  - Key line: any other line, split at its first '='; name and value are
//    trimmed. A line without '=' is a key without a value, which reads as
//    missing.
//  - NUL: a name or a value ends at its first NUL byte (after trimming).
//  - Value: after trimming and the NUL cut, one pair of matching outer quotes
//    ("..." or '...', at least two bytes) is removed; blanks inside are kept.
//  - Line ending of new lines: that of the text's first line break (CRLF, LF
//    or CR; CRs before an LF count as CRLF), or the system's own
//    (platform/LineEnding.h) when the text has none.
#ifndef PROTOREG_PROFILE_PROFILESYNTAX_H
#define PROTOREG_PROFILE_PROFILESYNTAX_H

#include <cstddef>
#include <string_view>

namespace protoreg::profile {

// Defined here so that the scans, which ask them of every byte they pass,
// can have them inline.
inline bool IsBlank(char c) {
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

inline bool IsLineBreak(char c) {
    return c == '\r' || c == '\n';
}

// One past the line ending that starts at `pos`: LF, CR or CRLF, where CRs
// before an LF count as one CRLF ("\r\r\n": a CRLF file once written through
// a layer that added a CR of its own).
std::size_t EndOfLineEnding(std::string_view text, std::size_t pos);

// `s` without the blanks at either end.
std::string_view Trim(std::string_view s);

// Whether `s` stands between one pair of matching quotes.
bool HasMatchingQuotes(std::string_view s);

// A value as it reads: one pair of matching outer quotes removed.
std::string_view Unquote(std::string_view value);

// The line ending of the text's first line break; the system's own when it
// has none.
std::string_view FirstLineEnding(std::string_view text);

// The next LF at or after `from`, or the end of the text; a found LF is
// remembered in `cache` (npos: not known), and where none was found,
// `searched` remembers how far the search went (no LF lies between `from`
// and it), so that the search stays linear however far apart the LFs are,
// also while a long line arrives in parts.
std::size_t NextLf(std::string_view text, std::size_t from, std::size_t& cache,
                   std::size_t& searched);

// The first CR in [from, limit), or `limit`. A CR found past the current
// line is remembered in `cache`, how far a search that found none went in
// `searched`; each byte is searched at most once.
std::size_t NextCr(std::string_view text, std::size_t from, std::size_t limit, std::size_t& cache,
                   std::size_t& searched);

// The start of the last line after `pos` that a whole line break comes
// before (one followed by a byte that is not a break), or `pos` when there is
// none: a run of breaks at the end of the text may go on in more text, and so
// may the line before it. `searched` tells where an earlier search of a
// shorter text stopped, having found none after `pos`: the search does not
// go back past it, and each byte is searched at most twice.
std::size_t LastLineStart(std::string_view text, std::size_t pos, std::size_t& searched);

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

// Sorts the line [line.begin, line.end) of `text` as blank, comment, header
// or key line, and finds its name, '=' and value.
void ClassifyLine(std::string_view text, ProfileLine& line);

}  // namespace protoreg::profile

#endif  // PROTOREG_PROFILE_PROFILESYNTAX_H
