#include "profile/ProfileFile.h"

#include <cstdint>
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

// The part of the text of a file read as bytes that the snapshot holds, and
// where it starts in the whole text: the text follows a mark of `mark`
// bytes, which a snapshot that has let go of bytes no longer holds.
std::pair<std::string_view, std::size_t> HeldText(const FileSnapshot& snapshot, std::size_t mark) {
    if (snapshot.offset() == 0) {
        return {snapshot.bytes().substr(std::min(mark, snapshot.bytes().size())), 0};
    }
    return {snapshot.bytes(), static_cast<std::size_t>(snapshot.offset()) - mark};
}

// Reads on for `scanner`, a scanner of the text of a file read as bytes,
// letting go of the text before scanner.Unread() where `letGo` allows it.
bool ReadOn(FileSnapshot& snapshot, std::size_t mark, ProfileScanner& scanner, bool letGo) {
    if (!snapshot.ReadMore(letGo ? scanner.Unread() + mark : 0)) {
        return false;
    }
    const auto [text, base] = HeldText(snapshot, mark);
    scanner.Extend(text, base, IsWhole(snapshot));
    return true;
}

// The new file: the edited text's pieces after the mark (which the edit put
// in front), its ranges of the old text copied from the old file, and then
// the rest of the old file, if there was one (`read` Ok), from where the
// edit stopped reading.
platform::Pieces FilePieces(const EditedText& edited, std::size_t mark, ReadStatus read) {
    platform::Pieces pieces;
    for (const TextPiece& piece : edited.Pieces()) {
        pieces.push_back(piece.Held()
                             ? platform::Piece(piece.bytes)
                             : platform::Piece::OfOldFile(piece.oldBegin + mark, piece.oldSize));
    }
    if (read == ReadStatus::Ok) {
        pieces.push_back(platform::Piece::OfOldFile(edited.Covered() + mark));
    }
    return pieces;
}

}  // namespace

ProfileFile::ProfileFile(FileSnapshot snapshot) : snapshot_(std::move(snapshot)) {
    // The first bytes tell the encoding; UTF-16 is converted whole.
    if (IsUtf16(DetectEncoding(snapshot_.bytes())) && !snapshot_.ReadAll()) {
        return;
    }
    decoded_ = DecodeProfile(snapshot_.bytes());
    mark_ = ByteOrderMark(decoded_.encoding).size();
    unicode_ = NeedsConversion(decoded_.encoding);
}

ProfileFile ProfileFile::Open(const char* path) {
    return ProfileFile(FileSnapshot::OpenForReading(path));
}

bool ProfileFile::ReadMore(ProfileScanner& scanner, bool letGo) {
    // A UTF-16 file was read and converted whole: it never reads on.
    return ReadOn(snapshot_, mark_, scanner, letGo);
}

std::string_view ProfileFile::Narrow(std::string_view value, std::string& storage) const {
    if (!unicode_) {
        return value;
    }
    storage = platform::Utf8ToNarrow(value);
    return storage;
}

namespace {

// How often a save starts over when another writer changed the file between
// its read and its replace.
constexpr int kSaveAttempts = 5;

// One read, edit and replace of the file at `path`; see WriteProfileValues.
// `outdated` says that the file changed after the read: nothing was written,
// and starting over may succeed.
bool SaveOnce(const char* path, std::string_view section, const std::vector<ProfileEntry>& entries,
              bool& outdated) {
    // The file is resolved once: the replace below writes the very file that
    // was read here, or fails.
    FileSnapshot snapshot = FileSnapshot::Open(path);
    if (snapshot.status() == ReadStatus::Unreadable) {
        // Replacing a file we could not read would lose what it holds.
        return false;
    }
    const auto replace = [&](const platform::Pieces& pieces) {
        const bool replaced = snapshot.Replace(pieces);
        outdated = snapshot.Outdated();
        return replaced;
    };
    const ProfileEncoding encoding = DetectEncoding(snapshot.bytes());
    if (!NeedsConversion(encoding)) {
        // Read as far as the section goes, through the same small window as
        // a load, so that a save that changes nothing costs what a load
        // costs; the new file is written from the new pieces and the
        // untouched spans of the old text, those that were let go of and the
        // rest of the old file copied from it (the page cache still holds
        // them). The mark stays in front.
        const std::string_view mark = ByteOrderMark(encoding);
        ProfileScanner scanner(HeldText(snapshot, mark.size()).first, IsWhole(snapshot));
        const std::optional<EditedText> edited = EditProfile(
            scanner, section, entries, mark,
            [&](ProfileScanner& s, bool letGo) { return ReadOn(snapshot, mark.size(), s, letGo); });
        if (snapshot.status() == ReadStatus::Unreadable) {
            return false;  // the edit saw only part of the file
        }
        return !edited || replace(FilePieces(*edited, mark.size(), snapshot.status()));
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
    if (!edited) {
        return true;
    }
    const std::string encoded = EncodeProfile(decoded.encoding, edited->Join(), decoded.oddByte);
    return replace(platform::Pieces{encoded});
}

}  // namespace

bool WriteProfileValues(const char* path, std::string_view section,
                        const std::vector<ProfileEntry>& entries) {
    for (const ProfileEntry& entry : entries) {
        if (!IsStorableValue(entry.value)) {
            return false;
        }
    }
    for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
        bool outdated = false;
        if (SaveOnce(path, section, entries, outdated)) {
            return true;
        }
        if (!outdated) {
            return false;
        }
    }
    return false;
}

}  // namespace protoreg::profile
