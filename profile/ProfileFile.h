// A profile file on disk: its text read once and decoded, for a scan; and its
// values set in one replace of the file that was read.
#ifndef PROTOREG_PROFILE_PROFILEFILE_H
#define PROTOREG_PROFILE_PROFILEFILE_H

#include <string>
#include <string_view>
#include <vector>

#include "profile/ProfileEncoding.h"
#include "profile/ProfileText.h"

namespace protoreg::profile {

class ProfileFile {
  public:
    // Reads the file at `path` in one read, so that every value found comes
    // from one snapshot. A missing or unreadable file reads as an empty one.
    static ProfileFile Read(const char* path);

    // The file's text, for ProfileScanner and SectionLookup.
    std::string_view Text() const { return decoded_.text(); }

    // A value found in Text() in the host's narrow encoding: the value itself
    // where the file's text is narrow text, or its conversion, kept in
    // `storage`.
    std::string_view Narrow(std::string_view value, std::string& storage) const;

  private:
    ProfileFile(DecodedProfile decoded, bool unicode)
        : decoded_(std::move(decoded)), unicode_(unicode) {}

    DecodedProfile decoded_;
    bool unicode_;  // values convert from UTF-8 to the narrow encoding
};

// Sets each entry's key to its value in the first section named `section` of
// the file at `path` (see EditProfile), creating the file or the section when
// missing, keeping the file's encoding, and replacing the file that was read
// in one step (see platform::FileSnapshot::Replace). A file that already holds
// every value is not touched.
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
