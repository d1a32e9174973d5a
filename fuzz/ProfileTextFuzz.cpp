// Properties of profile reading and writing, for any file content:
//  - setting values and reading them back gives the values set;
//  - setting them while the text arrives in parts, and is let go of as the
//    scan allows, gives the same text;
//  - keys that were not set read as before;
//  - setting the same values again changes nothing;
//  - decoding and re-encoding a file gives back its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/ProfileEdit.h"
#include "profile/ProfileEncoding.h"
#include "support/Edited.h"
#include "support/TextInParts.h"

namespace {

using protoreg::profile::FindProfileValue;
using protoreg::profile::IsStorableValue;
using protoreg::profile::ProfileEntry;
using protoreg::testing::Edited;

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

    const auto decoded = protoreg::profile::DecodeProfile(bytes);
    Require(protoreg::profile::EncodeProfile(decoded.encoding, decoded.Text(bytes),
                                             decoded.oddByte) == bytes);

    const std::string_view before = bytes;
    const std::vector<ProfileEntry> entries{
        {"AdditionalTypes", ValueFrom(bytes)},
        {"ActiveTypes", ValueFrom(bytes.substr(size / 2))},
        {"RecordedProtocols", "\"" + ValueFrom(bytes.substr(size / 3)) + " "},
    };
    for (const ProfileEntry& entry : entries) {
        Require(IsStorableValue(entry.value));
    }
    const std::string after = Edited(before, "General", entries).value_or(std::string(before));
    protoreg::testing::TextInParts parts(before, 1 + (size > 0 ? data[0] % 16 : 0));
    protoreg::profile::ProfileScanner scanner = parts.Scanner();
    const auto inParts =
        protoreg::profile::EditProfile(scanner, "General", entries, std::ref(parts));
    Require(!parts.WentBack());
    Require((inParts ? protoreg::testing::AfterEdit(*inParts, before) : std::string(before)) ==
            after);
    for (const ProfileEntry& entry : entries) {
        Require(FindProfileValue(after, "General", entry.key) == entry.value);
    }
    const auto unchanged = [&](std::string_view section, std::string_view key) {
        return FindProfileValue(after, section, key) == FindProfileValue(before, section, key);
    };
    Require(unchanged("General", "Type"));
    Require(unchanged("General", "GenerateTypes"));
    Require(unchanged("ExtraKeys", "AdditionalTypes"));
    Require(!Edited(after, "General", entries).has_value());
    return 0;
}
