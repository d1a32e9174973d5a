// Searches of a text for one byte where most of its occurrences are to be
// passed over: the byte that follows each occurrence tells at once whether
// it is wanted. A scan that looks at every occurrence through memchr pays a
// call for each; this one tests a whole block of the text per step.
#ifndef PROTOREG_TEXT_BYTESEARCH_H
#define PROTOREG_TEXT_BYTESEARCH_H

#include <cstddef>
#include <string_view>

namespace protoreg::text {

// The first position p at or after `from` where text[p] is `byte` and either
// p is the text's last position or `followers` holds the byte after it
// (indexed as unsigned char); npos where there is none. Linear in the text
// searched, with no call per occurrence passed over.
std::size_t FindByteFollowedBy(std::string_view text, std::size_t from, char byte,
                               const bool (&followers)[256]);

}  // namespace protoreg::text

#endif  // PROTOREG_TEXT_BYTESEARCH_H
