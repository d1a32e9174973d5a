/*
 * Turns a profile file's bytes into UTF-8 text with a record of how they were stored, and turns
 * text back into bytes of that form. DecodeProfile picks the encoding by the leading byte-order
 * mark; EncodeProfile takes the encoding and the odd byte and writes the mark again. UTF-16 files
 * are decoded through Utf16ToUtf8 and encoded through Utf8ToUtf16, which both carry unpaired
 * surrogates across as three-byte sequences.
 */
#include "platform/ProfileEncoding.h"

#include <cstdint>

namespace protoreg::platform {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

bool IsHighSurrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The lead byte marks the length and each later byte carries six bits: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUnit(std::string& out, std::uint32_t unit, bool bigEndian) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
}

// Reads one code point of generalised UTF-8 at `pos` (surrogate code points
// allowed) and advances `pos`. Returns false, advancing by one byte, on a
// malformed sequence.
bool ReadCodePoint(std::string_view text, std::size_t& pos, std::uint32_t& cp) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        ++pos;
        return true;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1Fu, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0Fu, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07u, min = 0x10000;
    } else {
        // Stray continuation bytes end up here, as do C0 and C1, which could only begin overlong
        // forms, and F5 and above, which lie past U+10FFFF.
        ++pos;
        return false;
    }
    if (pos + length > text.size()) {
        ++pos;
        return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            // Skipping only the lead lets the next byte be read afresh: E2 41 42 fails once, then
            // gives "A" and "B".
            ++pos;
            return false;
        }
        cp = (cp << 6) | (next & 0x3Fu);
    }
    // Rejects overlong forms, such as E0 80 80 (0, below 0x800), and values past the last code
    // point, such as F4 90 80 80 (0x110000).
    if (cp < min || cp > 0x10FFFF) {
        ++pos;
        return false;
    }
    pos += length;
    return true;
}

}  // namespace

DecodedProfile DecodeProfile(std::string_view bytes) {
    DecodedProfile decoded;
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        decoded.encoding = ProfileEncoding::Utf8Bom;
        decoded.text = bytes.substr(kUtf8Bom.size());
        return decoded;
    }
    const bool littleEndian = bytes.substr(0, 2) == kUtf16LeBom;
    if (!littleEndian && bytes.substr(0, 2) != kUtf16BeBom) {
        // Without a mark the bytes become the text unchanged, with no check that they are valid
        // UTF-8.
        decoded.text = bytes;
        return decoded;
    }
    decoded.encoding = littleEndian ? ProfileEncoding::Utf16Le : ProfileEncoding::Utf16Be;
    // Clearing the lowest bit rounds down to whole units: in a 7-byte file 5 bytes follow the
    // mark, 4 of them form two units, and the last is kept as oddByte.
    const std::string_view units = bytes.substr(2, (bytes.size() - 2) & ~std::size_t{1});
    if ((bytes.size() - 2) % 2 != 0) {
        decoded.oddByte = bytes.substr(bytes.size() - 1);
    }
    std::u16string text(units.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto first = static_cast<unsigned char>(units[2 * i]);
        const auto second = static_cast<unsigned char>(units[2 * i + 1]);
        text[i] =
            static_cast<char16_t>(littleEndian ? (second << 8) | first : (first << 8) | second);
    }
    decoded.text = Utf16ToUtf8(text);
    return decoded;
}

std::string EncodeProfile(ProfileEncoding encoding, std::string_view text,
                          std::string_view oddByte) {
    std::string out;
    switch (encoding) {
        case ProfileEncoding::Bytes:
            out = text;
            return out;
        case ProfileEncoding::Utf8Bom:
            out.reserve(kUtf8Bom.size() + text.size());
            out += kUtf8Bom;
            out += text;
            return out;
        case ProfileEncoding::Utf16Le:
        case ProfileEncoding::Utf16Be:
            break;
    }
    const bool bigEndian = encoding == ProfileEncoding::Utf16Be;
    // Enough for any text, since no UTF-8 byte yields more than one two-byte unit.
    out.reserve(2 + 2 * text.size() + oddByte.size());
    out += bigEndian ? kUtf16BeBom : kUtf16LeBom;
    for (const char16_t unit : Utf8ToUtf16(text)) {
        AppendUnit(out, unit, bigEndian);
    }
    out += oddByte;
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::uint32_t cp = 0;
        if (!ReadCodePoint(text, pos, cp)) {
            // ReadCodePoint has already moved on by one byte, so the loop still advances.
            cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            // For U+1F600 the offset is 0xF600; its upper bits 0x3D give D83D and its low ten bits
            // 0x200 give DE00.
            units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
    }
    return units;
}

std::string Utf16ToUtf8(std::u16string_view units) {
    std::string text;
    text.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t unit = units[i];
        if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
            AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else {
            // Unpaired surrogates too, so that they survive a rewrite.
            AppendUtf8(text, unit);
        }
    }
    return text;
}

bool IsGeneralizedUtf8(std::string_view text) {
    bool afterHigh = false;
    for (std::size_t pos = 0; pos < text.size();) {
        std::uint32_t cp = 0;
        // A high and a low surrogate encoded separately would be joined into one pair in UTF-16
        // and come back as a single four-byte sequence, so such text has no exact round trip.
        if (!ReadCodePoint(text, pos, cp) || (afterHigh && IsLowSurrogate(cp))) {
            return false;
        }
        afterHigh = IsHighSurrogate(cp);
    }
    return true;
}

}  // namespace protoreg::platform
