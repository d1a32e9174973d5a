#include "profile/ProfileSyntax.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/LineEnding.h"

namespace protoreg::profile {

namespace {

constexpr std::size_t npos = std::string_view::npos;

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

// [begin, end) of `text`, trimmed and cut at its first NUL.
std::string_view TrimAndCut(std::string_view text, std::size_t begin, std::size_t end) {
    // Trimming comes before the cut, so blanks directly in front of a NUL are kept: "ab \0c" gives
    // "ab " with its space.
    std::tie(begin, end) = TrimRange(text, begin, end);
    const std::string_view part = text.substr(begin, end - begin);
    return part.substr(0, part.find('\0'));
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

}  // namespace

// Expects pos to be on a break byte. CRs followed by an LF form one ending, so "\r\r\n" is passed
// whole, but in "\r\rx" only the first CR is taken.
std::size_t EndOfLineEnding(std::string_view text, std::size_t pos) {
    if (text[pos] == '\r') {
        const std::size_t afterCrs = text.find_first_not_of('\r', pos);
        if (afterCrs != npos && text[afterCrs] == '\n') {
            return afterCrs + 1;
        }
    }
    return pos + 1;
}

std::string_view Trim(std::string_view s) {
    const auto [begin, end] = TrimRange(s, 0, s.size());
    return s.substr(begin, end - begin);
}

bool HasMatchingQuotes(std::string_view s) {
    // The size test keeps a lone quote from matching itself as both opening and closing quote.
    return s.size() >= 2 && IsQuote(s.front()) && s.back() == s.front();
}

std::string_view Unquote(std::string_view value) {
    return HasMatchingQuotes(value) ? value.substr(1, value.size() - 2) : value;
}

std::string_view FirstLineEnding(std::string_view text) {
    const std::size_t first = text.find_first_of("\r\n");
    if (first == npos) {
        return platform::kNativeLineEnding;
    }
    if (text[first] == '\n') {
        return "\n";
    }
    // For "a\r\r\nb" the ending runs from 1 to 4, longer than one byte, and so counts as CRLF.
    return EndOfLineEnding(text, first) - first > 1 ? "\r\n" : "\r";
}

// Needs begin and end set as positions in text. The other results are reset first, because a scan
// reuses one ProfileLine and would otherwise keep the previous line's name or value.
void ClassifyLine(std::string_view text, ProfileLine& line) {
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
        // The last ']' closes the name, so "[a]b]" is named "a]b", and text after that bracket is
        // ignored.
        const std::size_t close = content.rfind(']');
        if (close != npos && close > 0) {
            line.kind = ProfileLine::Kind::Header;
            line.name = TrimAndCut(text, begin + 1, begin + close);
            return;
        }
    }
    line.kind = ProfileLine::Kind::Key;
    // The first '=' splits the line: "a=b=c" has the name "a" and the value "b=c".
    const std::size_t found = content.find('=');
    if (found == npos) {
        line.name = TrimAndCut(text, begin, end);
        return;
    }
    line.equals = begin + found;
    line.name = TrimAndCut(text, begin, line.equals);
    line.value = TrimAndCut(text, line.equals + 1, end);
}

std::size_t NextLf(std::string_view text, std::size_t from, std::size_t& cache,
                   std::size_t& searched) {
    if (cache != npos && cache >= from) {
        return cache;
    }
    // Bytes before searched are known to hold no LF, so after the text has grown only the new part
    // is looked at.
    const std::size_t start = std::max(from, std::min(searched, text.size()));
    const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
    if (found == nullptr) {
        cache = npos;  // none yet: more text may bring one
        searched = text.size();
        return text.size();
    }
    cache = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    return cache;
}

std::size_t NextCr(std::string_view text, std::size_t from, std::size_t limit, std::size_t& cache,
                   std::size_t& searched) {
    if (cache != npos && cache >= from) {
        // The cached CR may lie beyond this line's limit, and the line must still end at the
        // limit.
        return std::min(cache, limit);
    }
    const std::size_t start = std::max(from, std::min(searched, limit));
    const void* found = std::memchr(text.data() + start, '\r', limit - start);
    if (found == nullptr) {
        cache = npos;
        searched = limit;
        return limit;
    }
    cache = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    return cache;
}

std::size_t LastLineStart(std::string_view text, std::size_t pos, std::size_t& searched) {
    const std::size_t floor = std::max(pos, searched);
    std::size_t i = text.size();
    while (i > floor && IsLineBreak(text[i - 1])) {
        --i;
    }
    // Set in front of the trailing breaks, so that the next call can still see them as the end of
    // a line. For "a\nb\n" searched becomes 3 and the result is 2, the start of "b".
    searched = i;
    while (i > floor && !IsLineBreak(text[i - 1])) {
        --i;
    }
    // Reaching floor means no later line start was found, so the caller's pos stands.
    return i > floor ? i : pos;
}

}  // namespace protoreg::profile
