/*
 * Builds the JSON text byte by byte, straight into a stream. JsonLine writes an opening brace and
 * two fixed fields on construction, its Add overloads append further fields through Key, and Text
 * supplies the closing brace on a copy.
 */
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
        } else if (byte == '\n' || byte == '\t' || byte == '\r') {
            out << '\\' << (byte == '\n' ? 'n' : byte == '\t' ? 't' : 'r');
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

namespace protoreg::tool {

JsonLine::JsonLine(const std::string& file) {
    out_ << "{\"version\": " << kJsonVersion << ", \"file\": ";
    WriteJsonString(out_, file);
}

// The comma is unconditional because the constructor has already written two fields. The key goes
// out unescaped, so it must need no escaping.
std::ostream& JsonLine::Key(const char* key) {
    out_ << ", \"" << key << "\": ";
    return out_;
}

JsonLine& JsonLine::Add(const char* key, bool value) {
    Key(key) << (value ? "true" : "false");
    return *this;
}

JsonLine& JsonLine::Add(const char* key, long long value) {
    Key(key) << value;
    return *this;
}

JsonLine& JsonLine::Add(const char* key, const std::string& value) {
    WriteJsonString(Key(key), value);
    return *this;
}

JsonLine& JsonLine::Add(const char* key, const std::vector<std::string>& names) {
    WriteJsonArray(Key(key), names);
    return *this;
}

// The text is inserted as it stands, so it must be complete JSON without line breaks to keep the
// object on one line.
JsonLine& JsonLine::AddJson(const char* key, const std::string& json) {
    Key(key) << json;
    return *this;
}

}  // namespace protoreg::tool
