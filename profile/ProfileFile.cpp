#include "profile/ProfileFile.h"

#include <optional>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/NarrowText.h"

namespace protoreg::profile {

namespace {

using platform::FileSnapshot;
using platform::ReadStatus;

bool IsUtf16(ProfileEncoding encoding) {
    return encoding == ProfileEncoding::Utf16Le || encoding == ProfileEncoding::Utf16Be;
}

// Whether the file's text (held as UTF-8) differs from the host's narrow
// text: always for UTF-16, and for a file marked UTF-8 where the narrow
// encoding is not UTF-8. Values then cross through NarrowText, as the
// platform's narrow profile functions convert them.
bool NeedsConversion(ProfileEncoding encoding) {
    return IsUtf16(encoding) || (encoding == ProfileEncoding::Utf8Bom && !platform::kNarrowIsUtf8);
}

// The entries with their values in the file's UTF-8; nothing when one has no
// such form.
std::optional<std::vector<ProfileEntry>> EntriesAsUtf8(const std::vector<ProfileEntry>& entries) {
    std::vector<ProfileEntry> converted;
    converted.reserve(entries.size());
    for (const ProfileEntry& entry : entries) {
        std::optional<std::string> value = platform::NarrowToUtf8(entry.value);
        if (!value) {
            return std::nullopt;
        }
        converted.push_back({entry.key, std::move(*value)});
    }
    return converted;
}

}  // namespace

ProfileFile ProfileFile::Read(const char* path) {
    platform::FileContents contents = platform::ReadWholeFile(path);
    if (contents.status != ReadStatus::Ok) {
        return ProfileFile(DecodedProfile{}, false);
    }
    DecodedProfile decoded = DecodeProfile(std::move(contents.bytes));
    const bool unicode = NeedsConversion(decoded.encoding);
    return ProfileFile(std::move(decoded), unicode);
}

std::string_view ProfileFile::Narrow(std::string_view value, std::string& storage) const {
    if (!unicode_) {
        return value;
    }
    storage = platform::Utf8ToNarrow(value);
    return storage;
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
    const DecodedProfile decoded = DecodeProfile(snapshot.TakeBytes());
    if (!NeedsConversion(decoded.encoding)) {
        // The new file is written from the untouched spans of the old text
        // and the new pieces, mark included: nothing is copied.
        const std::optional<EditedText> edited =
            EditProfile(decoded.text(), section, entries, ByteOrderMark(decoded.encoding));
        return !edited || snapshot.Replace(edited->Pieces());
    }
    const std::optional<std::vector<ProfileEntry>> converted = EntriesAsUtf8(entries);
    if (!converted) {
        return false;
    }
    const std::optional<EditedText> edited = EditProfile(decoded.text(), section, *converted);
    return !edited ||
           snapshot.Replace(EncodeProfile(decoded.encoding, edited->Join(), decoded.oddByte));
}

}  // namespace protoreg::profile
