#include "profile/ProfileEncoding.h"

#include "text/Utf.h"

namespace protoreg::profile {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

}  // namespace

ProfileEncoding DetectEncoding(std::string_view start) {
    // substr stops at the end of `start`, so a file shorter than the mark, even an empty one,
    // compares unequal instead of throwing.
    if (start.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        return ProfileEncoding::Utf8Bom;
    }
    if (start.substr(0, 2) == kUtf16LeBom) {
        return ProfileEncoding::Utf16Le;
    }
    if (start.substr(0, 2) == kUtf16BeBom) {
        return ProfileEncoding::Utf16Be;
    }
    return ProfileEncoding::Bytes;
}

DecodedProfile DecodeProfile(std::string_view bytes) {
    DecodedProfile decoded;
    decoded.encoding = DetectEncoding(bytes);
    if (!IsUtf16(decoded.encoding)) {
        return decoded;
    }
    const std::string_view units = bytes.substr(2);
    // For the bytes FF FE 41 00 42, `units` has three bytes: 41 00 is one unit and 42 goes to
    // oddByte.
    if (units.size() % 2 != 0) {
        decoded.oddByte = units.substr(units.size() - 1);
    }
    decoded.converted = text::Utf16BytesToUtf8(units, decoded.encoding == ProfileEncoding::Utf16Be);
    return decoded;
}

std::string_view DecodedProfile::Text(std::string_view bytes) const {
    switch (encoding) {
        case ProfileEncoding::Utf16Le:
        case ProfileEncoding::Utf16Be:
            return converted;
        case ProfileEncoding::Utf8Bom:
            // `bytes` must still start at the mark: substr drops three bytes unchecked and throws
            // std::out_of_range on fewer.
            return bytes.substr(kUtf8Bom.size());
        case ProfileEncoding::Bytes:
            break;
    }
    return bytes;
}

std::string_view ByteOrderMark(ProfileEncoding encoding) {
    switch (encoding) {
        case ProfileEncoding::Utf8Bom:
            return kUtf8Bom;
        case ProfileEncoding::Utf16Le:
            return kUtf16LeBom;
        case ProfileEncoding::Utf16Be:
            return kUtf16BeBom;
        case ProfileEncoding::Bytes:
            break;
    }
    return {};
}

std::string EncodeProfile(ProfileEncoding encoding, std::string_view text,
                          std::string_view oddByte) {
    const std::string_view mark = ByteOrderMark(encoding);
    std::string out;
    if (!IsUtf16(encoding)) {
        out.reserve(mark.size() + text.size());
        out += mark;
        out += text;
        return out;
    }
    // Two bytes per text byte is an upper bound: ASCII grows from one to two, while a four-byte
    // sequence stays four.
    out.reserve(mark.size() + 2 * text.size() + oddByte.size());
    out += mark;
    text::AppendUtf16Bytes(text, encoding == ProfileEncoding::Utf16Be, out);
    out += oddByte;
    return out;
}

}  // namespace protoreg::profile
