// Properties of profile reading and writing, for any file content:
//  - setting values and reading them back gives the values set;
//  - keys that were not set read as before;
//  - setting the same values again changes nothing;
//  - decoding and re-encoding a file gives back its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ProfileDocument.h"
#include "platform/ProfileEncoding.h"

namespace {

using protoreg::platform::IsStorableValue;
using protoreg::platform::ProfileDocument;
using protoreg::platform::ProfileEntry;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A value made from the input: tricky ends (blanks, quotes) are likely.
std::string ValueFrom(std::string_view bytes) {
    std::string value;
    for (const char c : bytes.substr(0, 24)) {
        if (c != '\r' && c != '\n' && c != '\0') {
            value += c;
        }
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const auto decoded = protoreg::platform::DecodeProfile(bytes);
    Require(protoreg::platform::EncodeProfile(decoded.encoding, decoded.text, decoded.oddByte) ==
            bytes);

    const ProfileDocument before{std::string(bytes)};
    const std::vector<ProfileEntry> entries{
        {"AdditionalTypes", ValueFrom(bytes)},
        {"ActiveTypes", ValueFrom(bytes.substr(size / 2))},
        {"RecordedProtocols", "\"" + ValueFrom(bytes.substr(size / 3)) + " "},
    };
    for (const ProfileEntry& entry : entries) {
        Require(IsStorableValue(entry.value));
    }
    const std::string text = before.WithValues("General", entries).value_or(before.Text());
    const ProfileDocument after(text);
    for (const ProfileEntry& entry : entries) {
        Require(after.Find("General", entry.key) == entry.value);
    }
    Require(after.Find("General", "Type") == before.Find("General", "Type"));
    Require(after.Find("General", "GenerateTypes") == before.Find("General", "GenerateTypes"));
    Require(after.Find("ExtraKeys", "AdditionalTypes") ==
            before.Find("ExtraKeys", "AdditionalTypes"));
    Require(!after.WithValues("General", entries).has_value());
    return 0;
}
