// The encodings a profile file may be stored in, and the conversion between
// the file's bytes and the text that the profile scanner works on.
//
//  - A file starting with the UTF-8 byte-order mark is read without it.
//  - A file starting with a UTF-16 byte-order mark (little or big endian) is
//    decoded to UTF-8. Unpaired surrogates are kept as their three-byte
//    generalised UTF-8 form and an odd last byte is kept aside, so that
//    re-encoding gives back every byte that was not edited.
//  - Any other file is read as bytes, unchanged. A second mark is text.
// Encoding writes the same mark back in front of the text.
#ifndef PROTOREG_PROFILE_PROFILEENCODING_H
#define PROTOREG_PROFILE_PROFILEENCODING_H

#include <cstddef>
#include <string>
#include <string_view>

namespace protoreg::profile {

enum class ProfileEncoding { Bytes, Utf8Bom, Utf16Le, Utf16Be };

struct DecodedProfile {
    ProfileEncoding encoding = ProfileEncoding::Bytes;
    std::string storage;     // the text, from `offset` on
    std::size_t offset = 0;  // past a UTF-8 byte-order mark
    std::string oddByte;     // a UTF-16 file's last byte when its length is odd

    std::string_view text() const { return std::string_view(storage).substr(offset); }
};

// Takes the file's bytes over: a file without a mark, or with the UTF-8 mark,
// is its own text (nothing is copied); a UTF-16 file is converted in one
// pass into a buffer of the exact size.
DecodedProfile DecodeProfile(std::string bytes);

// The byte-order mark that stands in front of the text in `encoding` ("" for
// Bytes).
std::string_view ByteOrderMark(ProfileEncoding encoding);

// The file's bytes for `text` in `encoding` (`oddByte` appended). For UTF-16,
// `text` must be generalised UTF-8 (see IsGeneralizedUtf8), as
// DecodeProfile gives it.
std::string EncodeProfile(ProfileEncoding encoding, std::string_view text,
                          std::string_view oddByte = {});

// Generalised UTF-8 (unpaired surrogates allowed) to UTF-16 code units and
// back; the pair round-trips every sequence of code units. Malformed UTF-8
// becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view units);

// True when `text` is generalised UTF-8: well-formed UTF-8 (no stray or
// overlong sequence, nothing above U+10FFFF) in which a surrogate code point
// may stand alone, as DecodeProfile gives an unpaired UTF-16 surrogate, but
// a high surrogate is never followed by a low one (that pair has its own
// four-byte form). Exactly the texts that UTF-16 and back give unchanged.
bool IsGeneralizedUtf8(std::string_view text);

}  // namespace protoreg::profile

#endif  // PROTOREG_PROFILE_PROFILEENCODING_H
