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

// Whether the file is UTF-16, either way round: converted whole to be read.
inline bool IsUtf16(ProfileEncoding encoding) {
    return encoding == ProfileEncoding::Utf16Le || encoding == ProfileEncoding::Utf16Be;
}

struct DecodedProfile {
    ProfileEncoding encoding = ProfileEncoding::Bytes;
    std::string converted;  // a UTF-16 file's text, as generalised UTF-8
    std::string oddByte;    // a UTF-16 file's last byte when its length is odd

    // The text of the file whose bytes were decoded: the bytes themselves
    // after a UTF-8 mark, or nothing skipped; `converted` for UTF-16.
    std::string_view Text(std::string_view bytes) const;
};

// The encoding that a file's first bytes announce.
ProfileEncoding DetectEncoding(std::string_view start);

// Decodes a file's bytes. Only a UTF-16 file needs them all (it is converted
// into a buffer of the exact size: see text::Utf16BytesToUtf8); for any
// other the first three bytes decide, and its text is a view into the
// bytes.
DecodedProfile DecodeProfile(std::string_view bytes);

// The byte-order mark that stands in front of the text in `encoding` ("" for
// Bytes).
std::string_view ByteOrderMark(ProfileEncoding encoding);

// The file's bytes for `text` in `encoding` (`oddByte` appended). For UTF-16,
// `text` must be generalised UTF-8 (see text/Utf.h), as DecodeProfile
// gives it.
std::string EncodeProfile(ProfileEncoding encoding, std::string_view text,
                          std::string_view oddByte = {});

}  // namespace protoreg::profile

#endif  // PROTOREG_PROFILE_PROFILEENCODING_H
