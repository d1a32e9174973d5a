// A profile file on disk: read once into a ProfileDocument, and its values
// set in one durable replace of the whole file.
#ifndef PROTOREG_PLATFORM_PROFILEFILE_H
#define PROTOREG_PLATFORM_PROFILEFILE_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ProfileDocument.h"

namespace protoreg::platform {

class ProfileFile {
  public:
    // Reads the file at `path` in one read, so that every value found comes
    // from one snapshot. A missing or unreadable file reads as an empty one.
    static ProfileFile Read(const char* path);

    // The value of `key` in the first section named `section` (see
    // ProfileDocument::Find), read whole, however long, in the host's narrow
    // encoding.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;

  private:
    ProfileFile(ProfileDocument document, bool unicode)
        : document_(std::move(document)), unicode_(unicode) {}

    ProfileDocument document_;
    bool unicode_;  // values convert from UTF-8 to the narrow encoding
};

// Sets each entry's key to its value in the first section named `section` of
// the file at `path` (see ProfileDocument::WithValues), creating the file or
// the section when missing, keeping the file's encoding, and replacing the
// file that was read in one step (see FileSnapshot::Replace). A file that already holds
// every value is not touched.
//
// Writes nothing and returns false when a value holds CR, LF or NUL, when a
// value has no UTF-8 form and the file is UTF-16 (or marked UTF-8 on
// Windows), when the file exists but
// cannot be read, or when the replace fails. Returns true when the file holds
// the values afterwards.
bool WriteProfileValues(const char* path, std::string_view section,
                        const std::vector<ProfileEntry>& entries);

}  // namespace protoreg::platform

#endif  // PROTOREG_PLATFORM_PROFILEFILE_H
