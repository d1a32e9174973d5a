// Byte-order marks and UTF-16 profile files.
#include <gtest/gtest.h>

#include <string>

#include "profile/ProfileEncoding.h"

namespace {

using protoreg::profile::DecodeProfile;
using protoreg::profile::EncodeProfile;
using protoreg::profile::ProfileEncoding;

using namespace std::string_literals;

// One file image and what decoding it must give. The first test feeds bytes to DecodeProfile,
// compares the result with the other fields, then encodes that result and expects bytes back, so a
// row must hold in both directions.
struct DecodeCase {
    const char* name;
    std::string bytes;
    ProfileEncoding encoding;
    std::string text;
    // The byte left over when the UTF-16 bytes after the mark are odd in number: FF FE 61 00 62
    // gives the text "a" and the odd byte "b". Without it the last byte would be lost on encoding.
    std::string oddByte;
};

TEST(ProfileEncoding, DecodesByTheByteOrderMarkAndEncodesBack) {
    // Literals with a NUL inside need the s suffix, because a plain literal would end at its first
    // NUL. Some are split after \xFE because a hex escape would swallow a following 'a' as one
    // more digit. A lone D83D decodes to the three bytes ED A0 BD, not to a replacement character,
    // so it can be encoded back.
    const DecodeCase cases[] = {
        {"no mark: bytes unchanged", "[G]\nA=\xE9\xFF\0"s, ProfileEncoding::Bytes,
         "[G]\nA=\xE9\xFF\0"s, ""},
        {"empty file", "", ProfileEncoding::Bytes, "", ""},
        {"UTF-8 mark dropped", "\xEF\xBB\xBF[G]", ProfileEncoding::Utf8Bom, "[G]", ""},
        {"a second mark is text", "\xEF\xBB\xBF\xEF\xBB\xBFx", ProfileEncoding::Utf8Bom,
         "\xEF\xBB\xBFx", ""},
        {"a mark alone", "\xEF\xBB\xBF", ProfileEncoding::Utf8Bom, "", ""},
        {"UTF-16 LE", "\xFF\xFE[\0G\0]\0\r\0\n\0"s, ProfileEncoding::Utf16Le, "[G]\r\n", ""},
        {"UTF-16 BE", "\xFE\xFF\0[\0G\0]"s, ProfileEncoding::Utf16Be, "[G]", ""},
        {"UTF-16 LE, two-byte character", "\xFF\xFE\xE9\0"s, ProfileEncoding::Utf16Le, "\xC3\xA9",
         ""},
        {"UTF-16 BE, three-byte character", "\xFE\xFF\x20\xAC", ProfileEncoding::Utf16Be,
         "\xE2\x82\xAC", ""},
        {"UTF-16 LE, surrogate pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, ProfileEncoding::Utf16Le,
         "\xF0\x9F\x98\x80", ""},
        {"unpaired high surrogate kept",
         "\xFF\xFE\x3D\xD8"
         "a\0"s,
         ProfileEncoding::Utf16Le,
         "\xED\xA0\xBD"
         "a",
         ""},
        {"unpaired low surrogate kept", "\xFE\xFF\xDE\x00"s, ProfileEncoding::Utf16Be,
         "\xED\xB8\x80", ""},
        {"high surrogate last",
         "\xFF\xFE"
         "a\0\x3D\xD8"s,
         ProfileEncoding::Utf16Le, "a\xED\xA0\xBD", ""},
        {"odd last byte kept",
         "\xFF\xFE"
         "a\0b"s,
         ProfileEncoding::Utf16Le, "a", "b"},
        {"UTF-16 mark alone", "\xFF\xFE", ProfileEncoding::Utf16Le, "", ""},
        {"second UTF-16 mark is text", "\xFF\xFE\xFF\xFE", ProfileEncoding::Utf16Le, "\xEF\xBB\xBF",
         ""},
        {"NUL in UTF-16 text", "\xFF\xFE\0\0a\0"s, ProfileEncoding::Utf16Le, "\0a"s, ""},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = DecodeProfile(c.bytes);
        EXPECT_EQ(decoded.encoding, c.encoding);
        EXPECT_EQ(decoded.Text(c.bytes), c.text);
        EXPECT_EQ(decoded.oddByte, c.oddByte);
        // Every byte comes back when nothing was edited.
        EXPECT_EQ(EncodeProfile(decoded.encoding, decoded.Text(c.bytes), decoded.oddByte), c.bytes);
    }
}

TEST(ProfileEncoding, EncodesNewTextInTheFilesEncoding) {
    // No odd byte is passed here, and none is expected. F0 9F 98 80 is U+1F600, which UTF-16
    // writes as the pair D83D DE00, low byte first: 3D D8 00 DE.
    EXPECT_EQ(EncodeProfile(ProfileEncoding::Utf16Le, "A=\xC3\xA9\xF0\x9F\x98\x80"),
              "\xFF\xFE"
              "A\0=\0\xE9\0\x3D\xD8\x00\xDE"s);
    EXPECT_EQ(EncodeProfile(ProfileEncoding::Utf16Be, "A"), "\xFE\xFF\0A"s);
    EXPECT_EQ(EncodeProfile(ProfileEncoding::Utf8Bom, "A"),
              "\xEF\xBB\xBF"
              "A");
    // FF is not valid UTF-8, yet this encoding passes it through unchanged and adds no mark.
    EXPECT_EQ(EncodeProfile(ProfileEncoding::Bytes, "A\xFF"), "A\xFF");
}

}  // namespace
