/*
 * Converts text between UTF-8 and UTF-16 and checks UTF-8, with one decoder and one encoder for
 * each direction. ReadCodePoint is the only reader of UTF-8: ForEachUnit uses it to feed the
 * conversions to UTF-16, and the two checks at the end call it directly. ForEachCodePoint is the
 * reader of UTF-16, from code units or from bytes, and AppendUtf8 writes what it gives.
 * ReadCodePoint lets surrogates through, so a caller that wants them refused must test for them
 * itself.
 */
#include "text/Utf.h"

#include <cstdint>

namespace protoreg::text {

namespace {

bool IsHighSurrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The lead byte takes the top bits and each later byte the next six: U+20AC gives E2 82 AC. A
// surrogate is written in the three-byte form like its neighbours.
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

// The limits must match those of AppendUtf8, since Utf16BytesToUtf8 reserves its result by this
// count.
std::size_t Utf8Length(std::uint32_t cp) {
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Reads one code point of generalised UTF-8 at `pos` (surrogate code points
// allowed) and advances `pos`. Returns false, advancing by one byte, on a
// malformed sequence.
bool ReadCodePoint(std::string_view text, std::size_t& pos, std::uint32_t& cp) {
    // `pos` must be inside the text; it is not checked here.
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
        ++pos;
        return false;
    }
    if (pos + length > text.size()) {
        // Stepping over the lead byte alone lets the bytes after it be read again. A text that
        // ends in E2 82 therefore gives two failures, while in E2 41 the 41 still comes out as
        // 'A'.
        ++pos;
        return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return false;
        }
        cp = (cp << 6) | (next & 0x3Fu);
    }
    // The lead byte alone does not rule out every bad value: E0 80 80 decodes to 0, below the
    // three-byte minimum, and F4 90 80 80 to 0x110000, above the last code point.
    if (cp < min || cp > 0x10FFFF) {
        ++pos;
        return false;
    }
    pos += length;
    return true;
}

// Calls `f` with each code point of `count` UTF-16 code units, the i-th
// given by `unitAt(i)`: a surrogate pair gives its code point, an unpaired
// surrogate itself (so that it survives a rewrite).
template <typename UnitAt, typename F>
void ForEachCodePoint(std::size_t count, UnitAt unitAt, F f) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t unit = unitAt(i);
        if (IsHighSurrogate(unit) && i + 1 < count && IsLowSurrogate(unitAt(i + 1))) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            f(0x10000 + ((unit - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00u));
            ++i;
        } else {
            f(unit);
        }
    }
}

// Calls `f` with each UTF-16 code unit of generalised UTF-8 `text`;
// malformed sequences give U+FFFD.
template <typename F>
void ForEachUnit(std::string_view text, F f) {
    for (std::size_t pos = 0; pos < text.size();) {
        std::uint32_t cp = 0;
        if (!ReadCodePoint(text, pos, cp)) {
            // A failed read may leave part of a code point in `cp`, so it is set afresh.
            cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            f(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            f(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            f(static_cast<char16_t>(cp));
        }
    }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string units;
    // No sequence gives more units than it has bytes (four bytes give two units, a malformed byte
    // one), so this is always enough.
    units.reserve(text.size());
    ForEachUnit(text, [&units](char16_t unit) { units += unit; });
    return units;
}

std::string Utf16ToUtf8(std::u16string_view units) {
    std::string text;
    // Only a lower bound: one unit can take up to three bytes, and the string then grows.
    text.reserve(units.size());
    ForEachCodePoint(
        units.size(), [units](std::size_t i) -> std::uint32_t { return units[i]; },
        [&text](std::uint32_t cp) { AppendUtf8(text, cp); });
    return text;
}

std::string Utf16BytesToUtf8(std::string_view bytes, bool bigEndian) {
    const auto unitAt = [bytes, bigEndian](std::size_t i) -> std::uint32_t {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        return static_cast<std::uint32_t>(bigEndian ? (first << 8) | second
                                                    : (second << 8) | first);
    };
    const std::size_t count = bytes.size() / 2;
    // Two passes over the units: the exact size, then the text.
    std::size_t length = 0;
    ForEachCodePoint(count, unitAt, [&length](std::uint32_t cp) { length += Utf8Length(cp); });
    std::string text;
    text.reserve(length);
    ForEachCodePoint(count, unitAt, [&text](std::uint32_t cp) { AppendUtf8(text, cp); });
    return text;
}

void AppendUtf16Bytes(std::string_view text, bool bigEndian, std::string& out) {
    ForEachUnit(text, [&out, bigEndian](char16_t unit) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    });
}

bool IsGeneralizedUtf8(std::string_view text) {
    bool afterHigh = false;
    for (std::size_t pos = 0; pos < text.size();) {
        std::uint32_t cp = 0;
        // Two surrogates in three-byte form each decode well on their own, so the pair has to be
        // caught here: ED A0 BD ED B8 80 is D83D then DE00, and is refused.
        if (!ReadCodePoint(text, pos, cp) || (afterHigh && IsLowSurrogate(cp))) {
            return false;
        }
        afterHigh = IsHighSurrogate(cp);
    }
    return true;
}

// `pos` must be below the text's size, as for ReadCodePoint, which moves a copy of it here.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    std::uint32_t cp = 0;
    if (!ReadCodePoint(text, end, cp) || IsHighSurrogate(cp) || IsLowSurrogate(cp)) {
        return 0;
    }
    return end - pos;
}

}  // namespace protoreg::text
