// Reading INI-form profile text: a scanner that walks its lines from the
// start, and lookups that follow the scan to find keys in a section. Lines
// are read by the rules of profile/ProfileSyntax.h. Everything works on the
// text in place, in one forward scan that stops as soon as it has what it
// needs; nothing is kept per line.
//
// Look-up rules
//  - Lines above the first header belong to an unnamed section.
//  - Section and key names compare ignoring ASCII letter case
//    (text/NoCase.h), and the requested names are trimmed too.
//  - Only the first section with the name is searched, and within it the
//    first key line with the name wins, even when it has no '=' or an empty
//    value.
//
// Text in parts: the text may arrive in parts, as a file read through a
// window does. A scanner of an incomplete text asks for more rather than take
// a line whose end it has not seen, and the text it has passed may be let go
// of, so that a long text passes through a small window.
#ifndef PROTOREG_PROFILE_PROFILESCAN_H
#define PROTOREG_PROFILE_PROFILESCAN_H

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "profile/ProfileSyntax.h"

namespace protoreg::profile {

// Walks the lines of a text from its start, one at a time. The text may
// arrive in parts: a scanner of an incomplete text asks for more (NeedMore)
// rather than take a line whose end it has not seen, and goes on once
// Extend gives it the longer text. The part before Unread() may be let go
// of as the text arrives, so that a long text passes through a small window.
class ProfileScanner {
  public:
    enum class Step { Line, NeedMore, End };

    explicit ProfileScanner(std::string_view text, bool complete = true)
        : text_(text), complete_(complete) {
        std::fill(std::begin(followers_), std::end(followers_), true);
    }

    // The text so far, longer than before (the same bytes first), and
    // whether it is now whole.
    void Extend(std::string_view text, bool complete) { Extend(text, base_, complete); }
    // The same, where `text` holds the whole text from offset `base` on,
    // `base` lying between Base() and Unread().
    void Extend(std::string_view text, std::size_t base, bool complete);
    // The part of the text held: the whole text from Base() on.
    std::string_view Text() const { return text_; }
    std::size_t Base() const { return base_; }
    // Where the scan goes on: it needs no byte before this offset again.
    std::size_t Unread() const { return base_ + pos_; }
    // The line ending of the text's first line break (CRLF, LF or CR; CRs
    // before an LF count as CRLF), or the platform's own when the text has
    // none so far.
    std::string_view LineEnding() const;
    // Whether the text so far ends with a line-break byte.
    bool EndsWithLineBreak() const;

    // Reads the next line into `line`.
    Step Next(ProfileLine& line);
    // Reads the next section header into `line`, passing the lines before it
    // unread; with a filter, only a header whose name starts with a byte the
    // filter holds (see OnlyHeadersStartingWith).
    Step NextHeader(ProfileLine& line);
    // Lets NextHeader pass over headers whose names start with none of the
    // first bytes of `names` (ASCII letters in either case): a scan that
    // waits only for those sections need not read other headers.
    void OnlyHeadersStartingWith(const std::string_view* names, std::size_t count);

  private:
    // Whether the '[' at `bracket` of text_ may open a header that is waited
    // for (Take, with `start` the start of its line), cannot (Skip), or may
    // once more text has come (Wait).
    enum class Candidate { Take, Skip, Wait };
    Candidate HeaderCandidate(std::size_t bracket, std::size_t& start) const;
    // Finds the line of text_ that starts at `start`, searching for its end
    // from `from`; false when its end has not come yet.
    bool ShortLine(std::size_t start, std::size_t from, ProfileLine& line) const;
    // Gives the positions of a line found in text_ in the whole text.
    void Place(ProfileLine& line) const;
    // Asks for more text.
    Step NeedMore();

    std::string_view text_;
    bool complete_;
    std::size_t base_ = 0;              // where text_ starts in the whole text
    std::string_view firstLineEnding_;  // once the start is let go of
    bool lastIsLineBreak_ = false;      // of the text let go of, while text_ is empty
    std::size_t pos_ = 0;               // where the next line starts
    std::size_t searchFrom_ = 0;        // where NextHeader looks on for a '['
    std::size_t lineSearched_ = 0;      // how far back NextHeader has looked for a line start
    // Where the next LF and the next CR are (npos: not known).
    std::size_t nextLf_ = std::string_view::npos;
    std::size_t nextCr_ = std::string_view::npos;
    // How far the searches that found none went (see NextLf, NextCr).
    std::size_t lfSearched_ = 0;
    std::size_t crSearched_ = 0;
    bool filtered_ = false;
    bool firstBytes_[256] = {};
    // The bytes after a '[' that may open a header waited for: all of them
    // without a filter.
    bool followers_[256];
};

// Follows a scan, line by line, to find up to kMaxKeys keys in the first
// section with a given name. The names must outlive the lookup.
class SectionLookup {
  public:
    static constexpr std::size_t kMaxKeys = 8;
    // How many lookups one scan may filter headers for.
    static constexpr std::size_t kMaxLookups = 8;

    // Looks for `keys` (at most kMaxKeys; any further ones are ignored) in
    // the first section named `section`.
    SectionLookup(std::string_view section, const std::string_view* keys, std::size_t count);
    SectionLookup(std::string_view section, std::initializer_list<std::string_view> keys)
        : SectionLookup(section, keys.begin(), keys.size()) {}

    // Takes the next line of the scan.
    void Feed(const ProfileLine& line);
    // The first section with the name has been passed, or does not exist
    // before the current line; nothing later can change the result.
    bool Done() const { return state_ == State::Done; }
    // The section was found.
    bool Found() const { return state_ != State::NotYet; }
    // The scan is in the section: its lines matter, not only its headers.
    bool Inside() const { return state_ == State::Inside; }
    // Whether the lookup holds lines of the text, views into it that the
    // scan must keep where they are: from the section's header on, until
    // Release.
    bool Holds() const { return state_ != State::NotYet && !released_; }
    // Says that the caller has taken what it needs of a lookup that is
    // Done, so that the scan may let the text go as it reads on: the lines
    // and values are not to be looked at after that.
    void Release() { released_ = state_ == State::Done; }
    // The name of the section looked for, trimmed.
    std::string_view Section() const { return section_; }

    // The i-th key's first line in the section, if any.
    const ProfileLine* KeyLine(std::size_t i) const {
        return i < keyCount_ && found_[i] ? &lines_[i] : nullptr;
    }
    // The i-th key's value, outer quotes removed (a view into the text);
    // nothing when the key is missing or its line has no '='.
    std::optional<std::string_view> Value(std::size_t i) const;
    // The section's header line (absent for the unnamed section), and its
    // last key line if it has one.
    const ProfileLine* Header() const { return hasHeader_ ? &header_ : nullptr; }
    const ProfileLine* LastKeyLine() const { return hasLastKey_ ? &lastKey_ : nullptr; }

  private:
    enum class State { NotYet, Inside, Done };

    std::string_view section_;
    std::string_view keys_[kMaxKeys];
    std::size_t keyCount_ = 0;
    State state_ = State::NotYet;
    bool released_ = false;
    bool found_[kMaxKeys] = {};
    ProfileLine lines_[kMaxKeys];
    bool hasHeader_ = false;
    ProfileLine header_;
    bool hasLastKey_ = false;
    ProfileLine lastKey_;
};

// Scans from the start with `scanner`, feeding each lookup, until
// `enough()` is true or the text ends. Where no lookup is inside its
// section, the scan jumps from header to header. When the scanner needs more
// text, `more(scanner, letGo)` extends it and returns true, or returns false
// to end the scan (the text could not be read on). `letGo` says that no
// lookup holds a line yet: the text before scanner.Unread() may be let go
// of. Otherwise the held text must stay where it is, for the lookups' views
// point into it (a lookup that is done lets it go once released: see
// SectionLookup::Release).
template <typename Enough, typename More>
void ScanProfile(ProfileScanner& scanner, std::initializer_list<SectionLookup*> lookups,
                 Enough enough, More more) {
    ProfileLine line;
    std::string_view names[SectionLookup::kMaxLookups];
    std::size_t count = 0;
    for (const SectionLookup* lookup : lookups) {
        if (count < SectionLookup::kMaxLookups) {
            names[count++] = lookup->Section();
        }
    }
    if (count == lookups.size()) {
        scanner.OnlyHeadersStartingWith(names, count);
    }
    while (!enough()) {
        bool inside = false;
        bool holding = false;
        for (const SectionLookup* lookup : lookups) {
            inside = inside || lookup->Inside();
            holding = holding || lookup->Holds();
        }
        const ProfileScanner::Step step = inside ? scanner.Next(line) : scanner.NextHeader(line);
        if (step == ProfileScanner::Step::End) {
            return;
        }
        if (step == ProfileScanner::Step::NeedMore) {
            if (!more(scanner, !holding)) {
                return;
            }
            continue;
        }
        for (SectionLookup* lookup : lookups) {
            lookup->Feed(line);
        }
    }
}

// Scans the whole `text` until every lookup is done or the text ends.
void ScanProfile(std::string_view text, std::initializer_list<SectionLookup*> lookups);

// The value of `key` in the first section named `section`, or nothing when
// the section or the key is missing or the key's first line has no '='.
std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key);

}  // namespace protoreg::profile

#endif  // PROTOREG_PROFILE_PROFILESCAN_H
