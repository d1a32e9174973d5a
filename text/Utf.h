// UTF-8 and UTF-16: the conversions between them and the checks of UTF-8
// text, for every layer above. Pure functions on memory; no system calls.
//
// Generalised UTF-8 is UTF-8 in which a surrogate code point (U+D800 to
// U+DFFF) may stand alone, written as its three-byte form, as an unpaired
// UTF-16 surrogate converts. A high surrogate is never followed by a low one:
// that pair has its own four-byte form. Converting UTF-16 to generalised
// UTF-8 and back gives every sequence of code units back unchanged.
#ifndef PROTOREG_TEXT_UTF_H
#define PROTOREG_TEXT_UTF_H

#include <cstddef>
#include <string>
#include <string_view>

namespace protoreg::text {

// Generalised UTF-8 to UTF-16 code units and back; the pair round-trips
// every sequence of code units. Malformed UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view units);

// UTF-16 code units stored as bytes, two a unit (little or big endian), to
// generalised UTF-8, in two passes over the units: the exact size first,
// then the text into a string of that size. A last odd byte is ignored.
std::string Utf16BytesToUtf8(std::string_view bytes, bool bigEndian);

// Appends the UTF-16 code units of generalised UTF-8 `text` to `out` as
// bytes, two a unit; malformed sequences give U+FFFD.
void AppendUtf16Bytes(std::string_view text, bool bigEndian, std::string& out);

// True when `text` is generalised UTF-8: well-formed UTF-8 (no stray or
// overlong sequence, nothing above U+10FFFF) in which a surrogate code point
// may stand alone but a high surrogate is never followed by a low one.
// Exactly the texts that UTF-16 and back give unchanged.
bool IsGeneralizedUtf8(std::string_view text);

// The length of the well-formed UTF-8 sequence (no surrogate, nothing above
// U+10FFFF) that starts at `pos` of `text`, or 0 when none starts there.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos);

}  // namespace protoreg::text

#endif  // PROTOREG_TEXT_UTF_H
