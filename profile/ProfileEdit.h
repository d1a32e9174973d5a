// Editing INI-form profile text: setting the values of keys in a section,
// by the writing rules below, so that the text then reads (see
// profile/ProfileScan.h) with exactly those values and every other key as
// before. The edit is a list of spans of the old text and new text between
// them: nothing of the old text is copied.
//
// Writing rules
//  - Only the values of the requested keys in the first section with the
//    name change: the same section and key lines that reading finds. On a key
//    line with '=', what follows the '=' and the blanks after it is replaced;
//    the key's spelling and the blanks around '=' stay. A key line without
//    '=' gets "=value" appended. A key line whose value already reads as the
//    new value is left alone.
//  - Missing keys go in one block, in the order requested, right after the
//    last key line of the section (any line that is not blank, not a comment
//    and not a header), or right after its header when it has none; so the
//    blank and comment lines that introduce the next section stay with it. A
//    missing section is appended at the end with its keys, after a line break
//    if the text does not end with one.
//  - Every other byte stays as it was. New lines end with the text's own
//    line ending (see profile/ProfileSyntax.h).
//  - A value that would not read back as itself (blanks at either end, or
//    the same quote at both ends) is written inside double quotes. Values
//    holding CR, LF or NUL cannot be written (see IsStorableValue).
#ifndef PROTOREG_PROFILE_PROFILEEDIT_H
#define PROTOREG_PROFILE_PROFILEEDIT_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/ProfileScan.h"

namespace protoreg::profile {

// True when `value` can stand on one line: it holds no CR, LF or NUL byte.
bool IsStorableValue(std::string_view value);

struct ProfileEntry {
    std::string key;
    std::string value;
};

// A piece of an edited text: bytes in memory (new text, or old text that
// the scan held), or a range of the old text that the scan let go of.
struct TextPiece {
    std::string_view bytes;                         // when held
    std::size_t oldBegin = std::string_view::npos;  // else [oldBegin, oldBegin + oldSize)
    std::size_t oldSize = 0;

    bool Held() const { return oldBegin == std::string_view::npos; }
};

// A text after an edit: the spans of the old text that stay and the new text
// between them, in order, then (for an edit of a text read only in part) the
// rest of the old text, from Covered() on, unchanged. Nothing of the old text
// is copied; the new file can be written from the pieces as they are.
class EditedText {
  public:
    // In order: views into the old text and into this object, and the
    // ranges of the old text that were let go of.
    std::vector<TextPiece> Pieces() const;
    // How much of the old text the pieces cover; the rest follows unchanged.
    std::size_t Covered() const { return oldBase_ + old_.size(); }
    // The pieces in one string. Throws std::logic_error where part of the
    // old text was let go of.
    std::string Join() const;

  private:
    friend class TextEditor;

    struct Span {
        bool inserted;      // from inserted_, else from the old text
        std::size_t begin;  // in inserted_, or in the whole old text
        std::size_t size;
    };

    std::string_view old_;  // the old text held, from oldBase_ on
    std::size_t oldBase_ = 0;
    std::string inserted_;
    std::vector<Span> spans_;
};

// The text after setting each entry's key to its value in the first section
// named `section` by the writing rules; nothing when every key already reads
// as its value (the text would not change). Every value must pass
// IsStorableValue. The result refers to `text`, which must outlive it.
// Throws std::invalid_argument for more than SectionLookup::kMaxKeys
// entries.
std::optional<EditedText> EditProfile(std::string_view text, std::string_view section,
                                      const std::vector<ProfileEntry>& entries);

// The same for a text that arrives in parts, from `scanner`, which must not
// have been used yet (see ScanProfile for `more`). The edit reads only as far
// as it must: the result covers the text up to where it stopped, and refers
// to the text that the scanner holds at the end. Where `more` fails, there
// is no result (the text it would refer to may be gone): the caller must
// treat the file as unreadable, not as one that needs no change.
template <typename More>
std::optional<EditedText> EditProfile(ProfileScanner& scanner, std::string_view section,
                                      const std::vector<ProfileEntry>& entries, More more);

namespace detail {
// The edit once the scan of `lookup` is over, on the text scanned so far.
std::optional<EditedText> FinishEdit(const ProfileScanner& scanner, const SectionLookup& lookup,
                                     std::string_view section,
                                     const std::vector<ProfileEntry>& entries);
// A lookup of the entries' keys; throws std::invalid_argument for more than
// SectionLookup::kMaxKeys entries.
SectionLookup LookupFor(std::string_view section, const std::vector<ProfileEntry>& entries);
}  // namespace detail

template <typename More>
std::optional<EditedText> EditProfile(ProfileScanner& scanner, std::string_view section,
                                      const std::vector<ProfileEntry>& entries, More more) {
    SectionLookup lookup = detail::LookupFor(section, entries);
    bool readOn = true;
    ScanProfile(
        scanner, {&lookup}, [&lookup] { return lookup.Done(); },
        [&](ProfileScanner& s, bool letGo) { return readOn = more(s, letGo); });
    // Text that could not be read on may be gone: nothing is edited.
    if (!readOn) {
        return std::nullopt;
    }
    return detail::FinishEdit(scanner, lookup, section, entries);
}

}  // namespace protoreg::profile

#endif  // PROTOREG_PROFILE_PROFILEEDIT_H
