#include "profile/ProfileFile.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "platform/NarrowText.h"

namespace protoreg::profile {

namespace {

using platform::FileSnapshot;
using platform::ReadStatus;

// Whether the file's text (held as UTF-8) differs from the host's narrow
// text: always for UTF-16, and for a file marked UTF-8 where the narrow
// encoding is not UTF-8. Values then cross through NarrowText, as the
// platform's narrow profile functions convert them.
bool NeedsConversion(ProfileEncoding encoding) {
    return IsUtf16(encoding) ||
           (encoding == ProfileEncoding::Utf8Bom && !platform::kNarrowIsAlwaysUtf8);
}

bool IsWhole(const FileSnapshot& snapshot) {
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

// The entries with their values as the file's text holds them, or the index
// of the first whose value cannot be stored and why.
struct FileEntries {
    std::vector<ProfileEntry> entries;
    std::size_t refused = 0;
    std::optional<PlannedEdit::Refusal> refusal;
};

FileEntries ToFileText(const std::vector<ProfileEntry>& entries, bool convert) {
    FileEntries result;
    result.entries.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::optional<std::string> value =
            convert ? platform::NarrowToUtf8(entries[i].value) : entries[i].value;
        if (!IsStorableValue(entries[i].value) || !value) {
            result.refused = i;
            result.refusal =
                value ? PlannedEdit::Refusal::LineBreak : PlannedEdit::Refusal::Encoding;
            return result;
        }
        result.entries.push_back({entries[i].key, std::move(*value)});
    }
    return result;
}

}  // namespace

platform::Pieces PlannedEdit::Pieces() const {
    platform::Pieces pieces;
    if (status_ != Status::Changed) {
        return pieces;
    }
    if (!encoded_.empty()) {
        pieces.emplace_back(encoded_);
        return pieces;
    }
    // The mark, then the edited text's pieces, its ranges of the old text
    // copied from the old file (where the text follows the mark), and then
    // the rest of the old file from where the edit stopped reading.
    pieces.emplace_back(mark_);
    for (const TextPiece& piece : edited_->Pieces()) {
        pieces.push_back(piece.Held() ? platform::Piece(piece.bytes)
                                      : platform::Piece::OfOldFile(piece.oldBegin + mark_.size(),
                                                                   piece.oldSize));
    }
    if (copiesRest_) {
        pieces.push_back(platform::Piece::OfOldFile(edited_->Covered() + mark_.size()));
    }
    return pieces;
}

std::string PlannedEdit::NewText() const {
    if (status_ != Status::Changed) {
        return std::string(oldText_);
    }
    std::string text = edited_->Join();
    if (copiesRest_) {
        text += oldText_.substr(std::min(edited_->Covered(), oldText_.size()));
    }
    return text;
}

ProfileFile::ProfileFile(FileSnapshot snapshot) : snapshot_(std::move(snapshot)) {
    // The first bytes tell the encoding; UTF-16 is converted whole.
    if (IsUtf16(DetectEncoding(snapshot_.bytes())) && !snapshot_.ReadAll()) {
        return;
    }
    decoded_ = DecodeProfile(snapshot_.bytes());
    mark_ = ByteOrderMark(decoded_.encoding).size();
    valuesNeedConversion_ = NeedsConversion(decoded_.encoding);
}

ProfileFile ProfileFile::Open(const char* path) {
    return ProfileFile(FileSnapshot::OpenForReading(path));
}

ProfileFile ProfileFile::LookAt(const char* path, std::uint64_t largest) {
    return ProfileFile(FileSnapshot::LookAt(path, largest));
}

ProfileFile ProfileFile::OfBytes(std::string_view bytes) {
    return ProfileFile(FileSnapshot::OfBytes(bytes));
}

ProfileFile ProfileFile::OpenForEdit(const char* path, long lockWaitMilliseconds,
                                     FileSnapshot::Locks locks) {
    return ProfileFile(FileSnapshot::Open(path, lockWaitMilliseconds, locks));
}

bool ProfileFile::ReadAll() {
    return snapshot_.ReadAll();
}

std::string_view ProfileFile::Text() const {
    return IsUtf16(decoded_.encoding) ? std::string_view(decoded_.converted)
                                      : HeldText(snapshot_, mark_).first;
}

bool ProfileFile::ReadMore(ProfileScanner& scanner, bool letGo) {
    // A UTF-16 file was read and converted whole: it never reads on.
    return ReadOn(snapshot_, mark_, scanner, letGo);
}

std::string_view ProfileFile::Narrow(std::string_view value, std::string& storage) const {
    if (!valuesNeedConversion_) {
        return value;
    }
    storage = platform::Utf8ToNarrow(value);
    return storage;
}

PlannedEdit ProfileFile::PlanEdit(std::string_view section,
                                  const std::vector<ProfileEntry>& entries) {
    PlannedEdit plan;
    if (status() == ReadStatus::Unreadable) {
        return plan;  // replacing a file we could not read would lose what it holds
    }
    if (snapshot_.offset() != 0) {
        throw std::logic_error("ProfileFile::PlanEdit: the start of the file was let go of");
    }
    const FileEntries converted = ToFileText(entries, valuesNeedConversion_);
    if (converted.refusal) {
        plan.status_ = PlannedEdit::Status::Unstorable;
        plan.refusedEntry_ = converted.refused;
        plan.refusal_ = *converted.refusal;
        return plan;
    }
    if (IsUtf16(decoded_.encoding)) {
        plan.edited_ = EditProfile(decoded_.converted, section, converted.entries);
    } else {
        // Read through the same small window as a load, so that a save that
        // changes nothing costs what a load costs; what the edit lets go of
        // is copied from the old file (which the page cache still holds).
        ProfileScanner scanner(Text(), IsWhole(snapshot_));
        plan.edited_ = EditProfile(
            scanner, section, converted.entries,
            [this](ProfileScanner& s, bool letGo) { return ReadOn(snapshot_, mark_, s, letGo); });
        if (status() == ReadStatus::Unreadable) {
            plan.edited_.reset();
            return plan;  // the edit saw only part of the file
        }
    }
    plan.oldText_ = Text();
    plan.status_ = plan.edited_ ? PlannedEdit::Status::Changed : PlannedEdit::Status::Unchanged;
    plan.mark_ = ByteOrderMark(decoded_.encoding);
    plan.copiesRest_ = status() == ReadStatus::Ok;
    if (plan.edited_ && IsUtf16(decoded_.encoding)) {
        plan.encoded_ = EncodeProfile(decoded_.encoding, plan.edited_->Join(), decoded_.oddByte);
    }
    return plan;
}

bool ProfileFile::Write(const PlannedEdit& edit) {
    switch (edit.status()) {
        case PlannedEdit::Status::Unchanged:
            return true;
        case PlannedEdit::Status::Changed:
            return snapshot_.Replace(edit.Pieces());
        case PlannedEdit::Status::Unstorable:
        case PlannedEdit::Status::Unreadable:
            break;
    }
    return false;
}

std::optional<std::string> ProfileFile::NewBytes(const PlannedEdit& edit) const {
    if (edit.status() == PlannedEdit::Status::Unchanged) {
        return std::string(Bytes());
    }
    if (edit.status() != PlannedEdit::Status::Changed || snapshot_.offset() != 0) {
        return std::nullopt;
    }
    const std::optional<platform::Pieces> pieces = platform::InMemory(edit.Pieces(), Bytes());
    if (!pieces) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(platform::SizeOf(*pieces)));
    for (const platform::Piece& piece : *pieces) {
        bytes += piece.bytes;
    }
    return bytes;
}

ProfileFile::WriteCheck ProfileFile::CheckWrite(const PlannedEdit& edit, bool written) {
    const bool existed = status() == ReadStatus::Ok;
    if (!written && !existed) {
        // A file is only ever created whole, never over one that appeared.
        return WriteCheck::AsItWas;
    }
    const std::optional<std::string> planned = NewBytes(edit);
    const std::string_view expected = written && planned ? std::string_view(*planned) : Bytes();
    switch (snapshot_.HoldsNow(expected)) {
        case FileSnapshot::Check::Same:
            return written ? WriteCheck::AsPlanned : WriteCheck::AsItWas;
        case FileSnapshot::Check::Unreadable:
            return WriteCheck::Unreadable;
        case FileSnapshot::Check::Different:
            break;
    }
    // A write that reported a failure may still have put the new file in
    // place (its last step failed after the rename).
    if (!written && planned && snapshot_.HoldsNow(*planned) == FileSnapshot::Check::Same) {
        return WriteCheck::AsPlanned;
    }
    return WriteCheck::Different;
}

}  // namespace protoreg::profile
