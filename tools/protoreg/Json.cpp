#include "Json.h"

#include "text/Utf.h"

namespace protoreg::tool {

void WriteJsonString(std::ostream& out, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    out << '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            out << '\\' << static_cast<char>(byte);
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            out << "\\u00" << kHex[byte >> 4] << kHex[byte & 0xF];
            ++i;
        } else if (const std::size_t length = text::Utf8SequenceLength(text, i); length > 0) {
            out.write(text.data() + i, static_cast<std::streamsize>(length));
            i += length;
        } else {
            out << "\\udc" << kHex[byte >> 4] << kHex[byte & 0xF];
            ++i;
        }
    }
    out << '"';
}

void WriteJsonArray(std::ostream& out, const std::vector<std::string>& names) {
    out << '[';
    const char* separator = "";
    for (const std::string& name : names) {
        out << separator;
        WriteJsonString(out, name);
        separator = ", ";
    }
    out << ']';
}

}  // namespace protoreg::tool
