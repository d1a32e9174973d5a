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

}  // namespace

ProfileFile ProfileFile::Read(const char* path) {
    FileContents contents = ReadWholeFile(path);
    if (contents.status != ReadStatus::Ok) {
        return ProfileFile(ProfileDocument(std::string()));
    }
    return ProfileFile(ProfileDocument(DecodeProfile(contents.bytes).text));
}

std::optional<std::string> ProfileFile::Find(std::string_view section, std::string_view key) const {
    return document_.Find(section, key);
}

bool WriteProfileValues(const char* path, std::string_view section,
                        const std::vector<ProfileEntry>& entries) {
    for (const ProfileEntry& entry : entries) {
        if (!IsStorableValue(entry.value)) {
            return false;
        }
    }
    const FileContents contents = ReadWholeFile(path);
    if (contents.status == ReadStatus::Unreadable) {
        // Replacing a file we could not read would lose what it holds.
        return false;
    }
    DecodedProfile decoded = DecodeProfile(contents.bytes);
    std::vector<ProfileEntry> unicodeEntries;
    if (IsUtf16(decoded.encoding)) {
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
        document.WithValues(section, IsUtf16(decoded.encoding) ? unicodeEntries : entries);
    if (!text) {
        return true;
    }
    return ReplaceFileDurably(path, EncodeProfile(decoded.encoding, *text, decoded.oddByte));
}

}  // namespace protoreg::platform
