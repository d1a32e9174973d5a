// A profile file on disk, read only as far as a scan needs; and its values
// set in one replace of the file that was read.
#ifndef PROTOREG_PROFILE_PROFILEFILE_H
#define PROTOREG_PROFILE_PROFILEFILE_H

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "profile/ProfileEncoding.h"
#include "profile/ProfileText.h"

namespace protoreg::profile {

class ProfileFile {
  public:
    // Opens the file at `path` for reading. A missing or unreadable file
    // reads as an empty one. A UTF-16 file is read and converted whole; any
    // other is read as far as Scan needs, through a small window until a
    // section looked for is found.
    static ProfileFile Open(const char* path);

    // Scans the file from its start, feeding each lookup, until `enough()`
    // is true or the file ends (see ScanProfile). Returns false when the
    // file could not be read on: it then reads as an unreadable file, empty.
    template <typename Enough>
    bool Scan(std::initializer_list<SectionLookup*> lookups, Enough enough);

    // A value found by Scan in the host's narrow encoding: the value itself
    // where the file's text is narrow text, or its conversion, kept in
    // `storage`.
    std::string_view Narrow(std::string_view value, std::string& storage) const;

  private:
    explicit ProfileFile(platform::FileSnapshot snapshot);
    bool ReadMore(ProfileScanner& scanner, bool letGo);

    platform::FileSnapshot snapshot_;
    DecodedProfile decoded_;
    std::size_t mark_ = 0;  // the byte-order mark's size
    bool unicode_ = false;  // values convert from UTF-8 to the narrow encoding
};

template <typename Enough>
bool ProfileFile::Scan(std::initializer_list<SectionLookup*> lookups, Enough enough) {
    ProfileScanner scanner(decoded_.Text(snapshot_.bytes()), snapshot_.Complete());
    ScanProfile(scanner, lookups, enough,
                [this](ProfileScanner& s, bool letGo) { return ReadMore(s, letGo); });
    return snapshot_.status() != platform::ReadStatus::Unreadable;
}

// Sets each entry's key to its value in the first section named `section` of
// the file at `path` (see EditProfile), creating the file or the section when
// missing, keeping the file's encoding, and replacing the file that was read
// in one step (see platform::FileSnapshot::Replace). The file is read only
// as far as the section goes; the rest is copied from the old file. A file
// that already holds every value is not touched.
//
// Where another writer changes the file between the read and the replace
// (see platform::FileSnapshot), nothing of that attempt is written and the
// save starts over from the file as it is then, a few times at most.
//
// Writes nothing and returns false when a value holds CR, LF or NUL, when a
// value has no UTF-16 form and the file is UTF-16 (or, on Windows, no UTF-8
// form and the file is marked UTF-8), when the file exists but cannot be
// read, or when the replace fails. Returns true when the file holds the
// values afterwards.
bool WriteProfileValues(const char* path, std::string_view section,
                        const std::vector<ProfileEntry>& entries);

}  // namespace protoreg::profile

#endif  // PROTOREG_PROFILE_PROFILEFILE_H
