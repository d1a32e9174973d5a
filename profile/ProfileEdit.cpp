#include "profile/ProfileEdit.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace protoreg::profile {

namespace {

constexpr std::size_t npos = std::string_view::npos;

}  // namespace

bool IsStorableValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == npos;
}

std::vector<TextPiece> EditedText::Pieces() const {
    std::vector<TextPiece> pieces;
    pieces.reserve(spans_.size() + 1);
    for (const Span& span : spans_) {
        if (span.inserted) {
            pieces.push_back({std::string_view(inserted_).substr(span.begin, span.size)});
            continue;
        }
        // The part of the span before the text held was let go of.
        const std::size_t end = span.begin + span.size;
        const std::size_t held = std::max(span.begin, std::min(end, oldBase_));
        if (held > span.begin) {
            pieces.push_back({{}, span.begin, held - span.begin});
        }
        if (end > held) {
            pieces.push_back({old_.substr(held - oldBase_, end - held)});
        }
    }
    return pieces;
}

std::string EditedText::Join() const {
    std::size_t size = 0;
    for (const Span& span : spans_) {
        size += span.size;
    }
    std::string text;
    text.reserve(size);
    for (const TextPiece& piece : Pieces()) {
        if (!piece.Held()) {
            throw std::logic_error("EditedText::Join: part of the old text was let go of");
        }
        text += piece.bytes;
    }
    return text;
}

// Builds an EditedText from spans of the old text and new text.
class TextEditor {
  public:
    // `old` holds the old text from `base` on.
    TextEditor(std::string_view old, std::size_t base) {
        edited_.old_ = old;
        edited_.oldBase_ = base;
    }

    void Keep(std::size_t begin, std::size_t end) {
        if (end > begin) {
            edited_.spans_.push_back({false, begin, end - begin});
        }
    }
    void Insert(std::string_view text) {
        if (!text.empty()) {
            edited_.spans_.push_back({true, edited_.inserted_.size(), text.size()});
            edited_.inserted_ += text;
        }
    }
    EditedText Finish() { return std::move(edited_); }

  private:
    EditedText edited_;
};

namespace {

// The value as it must stand after '=' to read back as itself.
std::string QuoteIfNeeded(const std::string& value) {
    if (!value.empty() &&
        (IsBlank(value.front()) || IsBlank(value.back()) || HasMatchingQuotes(value))) {
        return '"' + value + '"';
    }
    return value;
}

// One change of an edit: `erase` bytes at `pos` give way to `insert`.
struct Edit {
    std::size_t pos = 0;
    std::size_t erase = 0;
    std::string insert;
};

std::string KeyLineText(const ProfileEntry& entry, std::string_view newLine) {
    std::string line = entry.key + '=' + QuoteIfNeeded(entry.value);
    line += newLine;
    return line;
}

// The text with a new section holding every entry appended at its end.
EditedText AppendSection(const ProfileScanner& scanner, std::string_view section,
                         const std::vector<ProfileEntry>& entries, std::string_view newLine) {
    TextEditor editor(scanner.Text(), scanner.Base());
    const std::size_t size = scanner.Base() + scanner.Text().size();
    editor.Keep(0, size);
    std::string added;
    if (size > 0 && !scanner.EndsWithLineBreak()) {
        added += newLine;
    }
    added += '[';
    added += section;
    added += ']';
    added += newLine;
    for (const ProfileEntry& entry : entries) {
        added += KeyLineText(entry, newLine);
    }
    editor.Insert(added);
    return editor.Finish();
}

// Where the block of missing keys goes: after the section's last key line,
// or after its header, or at the start of the text for an unnamed section
// without keys.
Edit MissingKeysEdit(const SectionLookup& lookup, std::string missing, std::string_view newLine) {
    const ProfileLine* anchor =
        lookup.LastKeyLine() != nullptr ? lookup.LastKeyLine() : lookup.Header();
    if (anchor == nullptr) {
        return {0, 0, std::move(missing)};
    }
    if (anchor->firstBreakEnd == anchor->end) {
        // The anchor ends the text without a line break.
        return {anchor->end, 0, std::string(newLine) + missing};
    }
    return {anchor->firstBreakEnd, 0, std::move(missing)};
}

// The edits that set each entry in the section `lookup` found, in text
// order. The scanner holds the section's lines.
std::vector<Edit> EditsFor(const ProfileScanner& scanner, const SectionLookup& lookup,
                           const std::vector<ProfileEntry>& entries, std::string_view newLine) {
    const std::string_view text = scanner.Text();
    std::vector<Edit> edits;
    std::string missing;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ProfileEntry& entry = entries[i];
        const ProfileLine* line = lookup.KeyLine(i);
        if (line == nullptr) {
            missing += KeyLineText(entry, newLine);
        } else if (line->equals == npos) {
            edits.push_back({line->end, 0, '=' + QuoteIfNeeded(entry.value)});
        } else if (Unquote(line->value) != entry.value) {
            std::size_t pos = line->equals + 1;
            while (pos < line->end && IsBlank(text[pos - scanner.Base()])) {
                ++pos;
            }
            edits.push_back({pos, line->end - pos, QuoteIfNeeded(entry.value)});
        }
    }
    if (!missing.empty()) {
        edits.push_back(MissingKeysEdit(lookup, std::move(missing), newLine));
    }
    // The block of missing keys comes last, so that at an equal position it
    // lands after the edit of the same line.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.pos < b.pos; });
    return edits;
}

EditedText ApplyEdits(const ProfileScanner& scanner, const std::vector<Edit>& edits) {
    TextEditor editor(scanner.Text(), scanner.Base());
    std::size_t cursor = 0;
    for (const Edit& edit : edits) {
        editor.Keep(cursor, edit.pos);
        editor.Insert(edit.insert);
        cursor = edit.pos + edit.erase;
    }
    editor.Keep(cursor, scanner.Base() + scanner.Text().size());
    return editor.Finish();
}

}  // namespace

namespace detail {

SectionLookup LookupFor(std::string_view section, const std::vector<ProfileEntry>& entries) {
    if (entries.size() > SectionLookup::kMaxKeys) {
        throw std::invalid_argument("EditProfile: too many entries");
    }
    std::string_view keys[SectionLookup::kMaxKeys];
    for (std::size_t i = 0; i < entries.size(); ++i) {
        keys[i] = entries[i].key;
    }
    return SectionLookup(section, keys, entries.size());
}

std::optional<EditedText> FinishEdit(const ProfileScanner& scanner, const SectionLookup& lookup,
                                     std::string_view section,
                                     const std::vector<ProfileEntry>& entries) {
    const std::string_view newLine = scanner.LineEnding();
    if (!lookup.Found()) {
        return AppendSection(scanner, section, entries, newLine);
    }
    const std::vector<Edit> edits = EditsFor(scanner, lookup, entries, newLine);
    if (edits.empty()) {
        return std::nullopt;
    }
    return ApplyEdits(scanner, edits);
}

}  // namespace detail

std::optional<EditedText> EditProfile(std::string_view text, std::string_view section,
                                      const std::vector<ProfileEntry>& entries) {
    ProfileScanner scanner(text);
    return EditProfile(scanner, section, entries, [](ProfileScanner&, bool) { return false; });
}

}  // namespace protoreg::profile
