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

bool IsWhole(const platform::FileSnapshot& snapshot) {
    return snapshot.status() != ReadStatus::Ok || snapshot.Complete();
}

}  // namespace

ProfileFile::ProfileFile(FileSnapshot snapshot) : snapshot_(std::move(snapshot)) {
    // The first bytes tell the encoding; UTF-16 is converted whole.
    if (IsUtf16(DetectEncoding(snapshot_.bytes())) && !snapshot_.ReadAll()) {
        return;
    }
    decoded_ = DecodeProfile(snapshot_.bytes());
    unicode_ = NeedsConversion(decoded_.encoding);
}

ProfileFile ProfileFile::Open(const char* path) {
    return ProfileFile(FileSnapshot::OpenForReading(path));
}

bool ProfileFile::ReadMore(ProfileScanner& scanner) {
    if (!snapshot_.ReadMore()) {
        return false;
    }
    scanner.Extend(Text(), IsWhole(snapshot_));
    return true;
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
    const ProfileEncoding encoding = DetectEncoding(snapshot.bytes());
    if (!NeedsConversion(encoding)) {
        // Read as far as the section goes; the new file is written from the
        // untouched spans of the old text, the new pieces and, file to file,
        // the rest of the old file. The mark stays in front.
        const std::string_view mark = ByteOrderMark(encoding);
        const auto text = [&snapshot, mark] { return snapshot.bytes().substr(mark.size()); };
        ProfileScanner scanner(text(), IsWhole(snapshot));
        const std::optional<EditedText> edited =
            EditProfile(scanner, section, entries, mark, [&](ProfileScanner& s) {
                if (!snapshot.ReadMore()) {
                    return false;
                }
                s.Extend(text(), IsWhole(snapshot));
                return true;
            });
        if (snapshot.status() == ReadStatus::Unreadable) {
            return false;  // the edit saw only part of the file
        }
        return !edited || snapshot.Replace(edited->Pieces(), mark.size() + edited->Covered());
    }
    if (!snapshot.ReadAll()) {
        return false;
    }
    const DecodedProfile decoded = DecodeProfile(snapshot.bytes());
    const std::optional<std::vector<ProfileEntry>> converted = EntriesAsUtf8(entries);
    if (!converted) {
        return false;
    }
    const std::optional<EditedText> edited =
        EditProfile(decoded.Text(snapshot.bytes()), section, *converted);
    return !edited ||
           snapshot.Replace(EncodeProfile(decoded.encoding, edited->Join(), decoded.oddByte));
}

}  // namespace protoreg::profile
