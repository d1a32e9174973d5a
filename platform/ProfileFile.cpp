#include "platform/ProfileFile.h"

#include <utility>

#include "platform/FileSystem.h"
#include "platform/NarrowText.h"
#include "platform/ProfileEncoding.h"

namespace protoreg::platform {

namespace {

bool IsUtf16(ProfileEncoding encoding) {
    return encoding == ProfileEncoding::Utf16Le || encoding == ProfileEncoding::Utf16Be;
}

// Whether the file's text (held as UTF-8) differs from the host's narrow
// text: always for UTF-16, and for a file marked UTF-8 where the narrow
// encoding is not UTF-8. Values then cross through NarrowText, as the
// platform's narrow profile functions convert them.
bool NeedsConversion(ProfileEncoding encoding) {
    return IsUtf16(encoding) || (encoding == ProfileEncoding::Utf8Bom && !kNarrowIsUtf8);
}

}  // namespace

ProfileFile ProfileFile::Read(const char* path) {
    FileContents contents = ReadWholeFile(path);
    if (contents.status != ReadStatus::Ok) {
        return ProfileFile(ProfileDocument(std::string()), false);
    }
    DecodedProfile decoded = DecodeProfile(contents.bytes);
    const bool unicode = NeedsConversion(decoded.encoding);
    return ProfileFile(ProfileDocument(std::move(decoded.text)), unicode);
}

std::optional<std::string> ProfileFile::Find(std::string_view section, std::string_view key) const {
    std::optional<std::string> value = document_.Find(section, key);
    if (value && unicode_) {
        value = Utf8ToNarrow(*value);
    }
    return value;
}

bool WriteProfileValues(const char* path, std::string_view section,
                        const std::vector<ProfileEntry>& entries) {
    for (const ProfileEntry& entry : entries) {
        if (!IsStorableValue(entry.value)) {
            return false;
        }
    }
    // The file is resolved once: the replace below writes the very file that
    // was read here, or fails.
    FileSnapshot snapshot = FileSnapshot::Open(path);
    if (snapshot.status() == ReadStatus::Unreadable) {
        // Replacing a file we could not read would lose what it holds.
        return false;
    }
    DecodedProfile decoded = DecodeProfile(snapshot.TakeBytes());
    std::vector<ProfileEntry> unicodeEntries;
    const bool unicode = NeedsConversion(decoded.encoding);
    if (unicode) {
        unicodeEntries.reserve(entries.size());
        for (const ProfileEntry& entry : entries) {
            std::optional<std::string> value = NarrowToUtf8(entry.value);
            if (!value) {
                return false;
            }
            unicodeEntries.push_back({entry.key, std::move(*value)});
        }
    }
    const ProfileDocument document(std::move(decoded.text));
    const std::optional<std::string> text =
        document.WithValues(section, unicode ? unicodeEntries : entries);
    if (!text) {
        return true;
    }
    return snapshot.Replace(EncodeProfile(decoded.encoding, *text, decoded.oddByte));
}

}  // namespace protoreg::platform
