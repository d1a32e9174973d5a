// A profile file on disk: read only as far as a scan needs (where the system
// reads as it goes: see platform::FileSnapshot), and its values set by an
// edit that is planned from what was read and then written into the very
// file that was read.
//
// One path for a save and its preview: PlanEdit works out the new file
// (checks of the values, their conversion to the file's encoding, the edit
// of the text), and Write replaces the file with it. A preview is the same
// plan, shown rather than written.
#ifndef PROTOREG_PROFILE_PROFILEFILE_H
#define PROTOREG_PROFILE_PROFILEFILE_H

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "profile/ProfileEdit.h"
#include "profile/ProfileEncoding.h"
#include "profile/ProfileScan.h"

namespace protoreg::profile {

// An edit of a profile file, planned from what was read: the new file, in
// pieces, and nothing written yet. It refers to the text its ProfileFile
// holds, so it is valid only while that file lives and reads no further.
class PlannedEdit {
  public:
    enum class Status {
        Unchanged,   // the file holds every value already: nothing to write
        Changed,     // Pieces() give the new file
        Unstorable,  // a value cannot be stored in the file (see Refused)
        Unreadable,  // the file exists but could not be read (on)
    };
    // Why a value cannot be stored.
    enum class Refusal {
        LineBreak,  // it holds CR, LF or NUL: it cannot stand on one line
        Encoding,   // it has no form in the file's encoding (UTF-16, say)
    };

    Status status() const { return status_; }
    // For Unstorable: the entry whose value cannot be stored, and why.
    std::size_t RefusedEntry() const { return refusedEntry_; }
    Refusal Refused() const { return refusal_; }

    // For Changed: the new file's bytes, as pieces of new text and ranges of
    // the old file (see platform::Pieces).
    platform::Pieces Pieces() const;
    // The new file's text, without a byte-order mark (UTF-8 for a UTF-16
    // file), as a preview shows it; the old text where nothing changes. Only
    // for a file read whole (ProfileFile::ReadAll): throws std::logic_error
    // where the edit let go of part of the old text.
    std::string NewText() const;

  private:
    friend class ProfileFile;

    Status status_ = Status::Unreadable;
    std::size_t refusedEntry_ = 0;
    Refusal refusal_ = Refusal::LineBreak;
    std::string_view oldText_;
    std::optional<EditedText> edited_;
    std::string encoded_;      // a UTF-16 file's new bytes, whole
    std::string_view mark_;    // the byte-order mark in front of the text
    bool copiesRest_ = false;  // the old file goes on after what the edit covered
};

class ProfileFile {
  public:
    // Opens the file at `path` for reading only (see
    // platform::FileSnapshot::OpenForReading for how its links are
    // followed). A missing or unreadable file reads as an empty one; Write
    // always fails.
    static ProfileFile Open(const char* path);
    // A first look before a save: see platform::FileSnapshot::LookAt.
    static ProfileFile LookAt(const char* path, std::uint64_t largest);
    // For reading only: the bytes of a file read elsewhere (see
    // platform::FileSnapshot::OfBytes).
    static ProfileFile OfBytes(std::string_view bytes);
    // Resolves `path` once for an edit (see platform::FileSnapshot::Open):
    // what is read, planned and written is the one file found here, under
    // `locks`.
    static ProfileFile OpenForEdit(
        const char* path,
        long lockWaitMilliseconds = platform::FileSnapshot::kDefaultLockWaitMilliseconds,
        platform::FileSnapshot::Locks locks = platform::FileSnapshot::Locks::Save);

    // A UTF-16 file is read and converted whole when it is opened; any other
    // is read as far as a scan or an edit needs, through a small window until
    // a section looked for is found.
    platform::ReadStatus status() const { return snapshot_.status(); }
    // Why the last step on the file failed (see platform::FileSnapshot::problem).
    const platform::FileProblem& Problem() const { return snapshot_.problem(); }
    // Why the file that was read cannot be written (see
    // platform::FileSnapshot::WriteProblem).
    const platform::FileProblem& WriteProblem() const { return snapshot_.WriteProblem(); }
    ProfileEncoding encoding() const { return decoded_.encoding; }
    // Reads the rest of the file and keeps all of it, so that it can be
    // scanned again, shown and compared. False when a read fails.
    bool ReadAll();
    // The file's bytes and its text (after the byte-order mark; UTF-8 for a
    // UTF-16 file), as far as read; whole after ReadAll.
    std::string_view Bytes() const { return snapshot_.bytes(); }
    std::string_view Text() const;

    // Scans the file from its start, feeding each lookup, until `enough()`
    // is true or the file ends (see ScanProfile). Returns false when the
    // file could not be read on: it then reads as an unreadable file, empty.
    // A second scan needs the file read whole first.
    template <typename Enough>
    bool Scan(std::initializer_list<SectionLookup*> lookups, Enough enough);

    // A value found by Scan in the host's narrow encoding: the value itself
    // where the file's text is narrow text, or its conversion, kept in
    // `storage`.
    std::string_view Narrow(std::string_view value, std::string& storage) const;

    // Plans setting each entry's key to its value (narrow text) in the first
    // section named `section` (see EditProfile), creating the file or the
    // section when missing and keeping the file's encoding. Reads the file
    // only as far as the section goes; what lies beyond is left to be copied
    // from the old file. Needs the start of the file: nothing scanned yet, or
    // the file read whole. Throws std::invalid_argument for more than
    // SectionLookup::kMaxKeys entries.
    PlannedEdit PlanEdit(std::string_view section, const std::vector<ProfileEntry>& entries);
    // Writes a plan of this file: replaces the file that was read in one step
    // (see platform::FileSnapshot::Replace), or does nothing for Unchanged.
    // Returns true when the file holds the new contents afterwards.
    bool Write(const PlannedEdit& edit);
    // The last Write wrote nothing because the file changed after it was
    // read (see platform::FileSnapshot::Outdated): opening it again and
    // planning anew may succeed.
    bool Outdated() const { return snapshot_.Outdated(); }
    // OpenForEdit gave up waiting for another saver (see
    // platform::FileSnapshot::Busy).
    bool Busy() const { return snapshot_.Busy(); }
    // Whether Write may take: the file is open for writing (see
    // platform::FileSnapshot::Writable).
    bool Writable() const { return snapshot_.Writable(); }
    platform::FileProblem CreateProblem() const { return snapshot_.CreateProblem(); }
    // The whole file replaced by `bytes` as they are (or created from them),
    // by the same replace as Write; for what takes an edit back byte for
    // byte. See platform::FileSnapshot for these four.
    bool WriteBytes(std::string_view bytes) { return snapshot_.Replace(bytes); }
    platform::FileSnapshot::Check HoldsNow(std::string_view bytes) {
        return snapshot_.HoldsNow(bytes);
    }
    bool Remove() { return snapshot_.Remove(); }
    bool IdentityNow(platform::FileSnapshot::Identity& identity) {
        return snapshot_.IdentityNow(identity);
    }
    // The whole new file a plan writes, for a file read whole; nothing where
    // the plan cannot be written or part of the old file was not kept.
    std::optional<std::string> NewBytes(const PlannedEdit& edit) const;

    // How the file at the path, read back whole after a Write of `edit`
    // through what this file holds open (see
    // platform::FileSnapshot::HoldsNow), compares with what the plan meant
    // to write: every byte outside the values set must be the old file's as
    // this file read it. Needs the file read whole (ReadAll).
    enum class WriteCheck {
        AsPlanned,   // exactly the new contents
        AsItWas,     // the old contents (or still no file): the write did not take
        Different,   // anything else: another writer, or a damaged write
        Unreadable,  // it could not be read back: Problem() says why
    };
    WriteCheck CheckWrite(const PlannedEdit& edit, bool written);

  private:
    explicit ProfileFile(platform::FileSnapshot snapshot);
    bool ReadMore(ProfileScanner& scanner, bool letGo);

    platform::FileSnapshot snapshot_;
    DecodedProfile decoded_;
    std::size_t mark_ = 0;               // the byte-order mark's size
    bool valuesNeedConversion_ = false;  // values cross from the file's UTF-8 to narrow text
};

template <typename Enough>
bool ProfileFile::Scan(std::initializer_list<SectionLookup*> lookups, Enough enough) {
    ProfileScanner scanner(Text(), snapshot_.Complete());
    ScanProfile(scanner, lookups, enough,
                [this](ProfileScanner& s, bool letGo) { return ReadMore(s, letGo); });
    return snapshot_.status() != platform::ReadStatus::Unreadable;
}

}  // namespace protoreg::profile

#endif  // PROTOREG_PROFILE_PROFILEFILE_H
