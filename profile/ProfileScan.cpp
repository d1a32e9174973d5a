#include "profile/ProfileScan.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "text/ByteSearch.h"
#include "text/NoCase.h"

namespace protoreg::profile {

namespace {

constexpr std::size_t npos = std::string_view::npos;

}  // namespace

// Moves the stored positions along when the front of the text has been dropped. With 100 bytes
// gone, a pos_ of 120 becomes 20, while a cached LF at 90 turns into npos and a search mark at 90
// into 0, as both lay in the dropped part.
void ProfileScanner::Extend(std::string_view text, std::size_t base, bool complete) {
    if (base != base_) {
        const std::size_t shift = base - base_;
        const auto shifted = [shift](std::size_t pos) {
            return pos != npos && pos >= shift ? pos - shift : npos;
        };
        pos_ -= shift;
        searchFrom_ = std::max(searchFrom_, shift) - shift;
        lineSearched_ = std::max(lineSearched_, shift) - shift;
        nextLf_ = shifted(nextLf_);
        nextCr_ = shifted(nextCr_);
        lfSearched_ = std::max(lfSearched_, shift) - shift;
        crSearched_ = std::max(crSearched_, shift) - shift;
        base_ = base;
    }
    // Noted before text_ is replaced: the new part may be empty, and EndsWithLineBreak then has no
    // byte left to look at.
    if (!text_.empty()) {
        lastIsLineBreak_ = IsLineBreak(text_.back());
    }
    text_ = text;
    complete_ = complete;
}

ProfileScanner::Step ProfileScanner::NeedMore() {
    // The caller may let go of the text before Unread() now: the first line
    // break, which lies before it whole where Unread() is past the start,
    // is kept in mind.
    if (base_ == 0 && pos_ > 0 && firstLineEnding_.empty()) {
        // The view returned points at a constant and not into text_, so it stays valid after the
        // text is let go of.
        firstLineEnding_ = FirstLineEnding(text_);
    }
    return Step::NeedMore;
}

std::string_view ProfileScanner::LineEnding() const {
    // Once base_ has moved, the first break in text_ is no longer the first of the whole text, so
    // the remembered one is used.
    return base_ == 0 ? FirstLineEnding(text_) : firstLineEnding_;
}

bool ProfileScanner::EndsWithLineBreak() const {
    return text_.empty() ? lastIsLineBreak_ : IsLineBreak(text_.back());
}

void ProfileScanner::Place(ProfileLine& line) const {
    line.begin += base_;
    line.end += base_;
    line.firstBreakEnd += base_;
    line.next += base_;
    // npos marks a line without '='; adding base_ to it would wrap round to an offset that looks
    // real.
    if (line.equals != npos) {
        line.equals += base_;
    }
}

ProfileScanner::Step ProfileScanner::Next(ProfileLine& line) {
    const std::size_t size = text_.size();
    if (pos_ >= size) {
        return complete_ ? Step::End : NeedMore();
    }
    // The CR search is bounded by the next LF, so end is whichever break comes first, or size when
    // there is neither.
    const std::size_t end =
        NextCr(text_, pos_, NextLf(text_, pos_, nextLf_, lfSearched_), nextCr_, crSearched_);
    std::size_t next = end;
    // Takes the whole run of breaks, so empty lines within it are not reported separately. For
    // "a=1\r\n\r\nb", end is 3, firstBreakEnd is 5 and next is 7.
    while (next < size && IsLineBreak(text_[next])) {
        ++next;
    }
    if (next == size && !complete_) {
        return NeedMore();  // the line, or its run of breaks, may go on
    }
    line.begin = pos_;
    line.end = end;
    line.firstBreakEnd = end < size ? EndOfLineEnding(text_, end) : end;
    line.next = next;
    ClassifyLine(text_, line);
    Place(line);
    pos_ = next;
    return Step::Line;
}

ProfileScanner::Candidate ProfileScanner::HeaderCandidate(std::size_t bracket,
                                                          std::size_t& start) const {
    // A header's '[' has only blanks between it and the start of its line.
    // pos_ always stands at the start of a line.
    start = bracket;
    // IsBlank also holds for CR and LF, hence the second test: without it the walk back would
    // cross into earlier lines.
    while (start > pos_ && IsBlank(text_[start - 1]) && !IsLineBreak(text_[start - 1])) {
        --start;
    }
    if (start != pos_ && !IsLineBreak(text_[start - 1])) {
        return Candidate::Skip;
    }
    if (!filtered_) {
        return Candidate::Take;
    }
    // The first byte of the name tells whether the header can be one that is
    // waited for; any other is passed over unread.
    std::size_t first = bracket + 1;
    // Names are compared trimmed, so "[  ab]" must be judged by its 'a' and not by the blank after
    // the bracket.
    while (first < text_.size() && IsBlank(text_[first]) && !IsLineBreak(text_[first])) {
        ++first;
    }
    if (first == text_.size()) {
        return complete_ ? Candidate::Take : Candidate::Wait;
    }
    return firstBytes_[static_cast<unsigned char>(text_[first])] ? Candidate::Take
                                                                 : Candidate::Skip;
}

bool ProfileScanner::ShortLine(std::size_t start, std::size_t from, ProfileLine& line) const {
    // The line is short as a rule: find its end here rather than through the
    // cached searches that long runs of lines need.
    const std::size_t size = text_.size();
    std::size_t end = from;
    while (end < size && !IsLineBreak(text_[end])) {
        ++end;
    }
    std::size_t next = end;
    while (next < size && IsLineBreak(text_[next])) {
        ++next;
    }
    // A run of breaks that touches the end of an incomplete text may continue in the next part, so
    // next is not yet known.
    if (next == size && !complete_) {
        return false;
    }
    line.begin = start;
    line.end = end;
    line.firstBreakEnd = end < size ? EndOfLineEnding(text_, end) : end;
    line.next = next;
    return true;
}

ProfileScanner::Step ProfileScanner::NextHeader(ProfileLine& line) {
    const std::size_t size = text_.size();
    std::size_t from = std::max(searchFrom_, pos_);
    while (from < size) {
        // The byte after a '[' tells most headers apart from those waited
        // for, before their line is looked at.
        const std::size_t bracket = text::FindByteFollowedBy(text_, from, '[', followers_);
        if (bracket == npos) {
            break;
        }
        std::size_t start = bracket;
        const Candidate candidate = HeaderCandidate(bracket, start);
        if (candidate == Candidate::Skip) {
            from = bracket + 1;
            continue;
        }
        if (candidate == Candidate::Wait || !ShortLine(start, bracket + 1, line)) {
            pos_ = start;
            searchFrom_ = bracket;
            return NeedMore();
        }
        pos_ = line.next;
        searchFrom_ = line.next;
        ClassifyLine(text_, line);
        if (line.kind == ProfileLine::Kind::Header) {
            Place(line);
            return Step::Line;
        }
        from = line.next;  // a '[' line without ']': a key line
    }
    searchFrom_ = size;
    if (!complete_) {
        // The lines passed over are done with, all but the last, which may
        // hold a header yet.
        pos_ = LastLineStart(text_, pos_, lineSearched_);
        return NeedMore();
    }
    pos_ = size;
    return Step::End;
}

void ProfileScanner::OnlyHeadersStartingWith(const std::string_view* names, std::size_t count) {
    // A name may follow its '[' after blanks.
    static const auto blanks = [] {
        std::array<bool, 256> table{};
        for (std::size_t byte = 0; byte < table.size(); ++byte) {
            const char c = static_cast<char>(byte);
            table[byte] = IsBlank(c) && !IsLineBreak(c);
        }
        return table;
    }();
    std::fill(std::begin(firstBytes_), std::end(firstBytes_), false);
    std::copy(blanks.begin(), blanks.end(), std::begin(followers_));
    const auto take = [this](char byte) {
        firstBytes_[static_cast<unsigned char>(byte)] = true;
        followers_[static_cast<unsigned char>(byte)] = true;
    };
    for (std::size_t i = 0; i < count; ++i) {
        if (names[i].empty()) {
            std::fill(std::begin(followers_), std::end(followers_), true);
            return;  // the unnamed section: no filter
        }
        const char first = names[i].front();
        take(first);
        if (first >= 'a' && first <= 'z') {
            take(static_cast<char>(first - 'a' + 'A'));
        } else if (first >= 'A' && first <= 'Z') {
            take(static_cast<char>(first - 'A' + 'a'));
        }
    }
    filtered_ = true;
}

SectionLookup::SectionLookup(std::string_view section, const std::string_view* keys,
                             std::size_t count)
    : section_(Trim(section)), keyCount_(std::min(count, kMaxKeys)) {
    for (std::size_t i = 0; i < keyCount_; ++i) {
        keys_[i] = Trim(keys[i]);
    }
    // The unnamed section is the text above the first header.
    if (section_.empty()) {
        state_ = State::Inside;
    }
}

// Moves from NotYet to Inside at the first matching header and to Done at the header after it,
// even if that one repeats the name. Lines are copied, but their name and value still point into
// the scanned text.
void SectionLookup::Feed(const ProfileLine& line) {
    switch (state_) {
        case State::Done:
            return;
        case State::NotYet:
            if (line.kind == ProfileLine::Kind::Header && text::EqualsNoCase(line.name, section_)) {
                state_ = State::Inside;
                header_ = line;
                hasHeader_ = true;
            }
            return;
        case State::Inside:
            break;
    }
    if (line.kind == ProfileLine::Kind::Header) {
        state_ = State::Done;
        return;
    }
    if (line.kind != ProfileLine::Kind::Key) {
        return;
    }
    // Recorded for every key line of the section, whether or not its name was asked for.
    lastKey_ = line;
    hasLastKey_ = true;
    for (std::size_t i = 0; i < keyCount_; ++i) {
        // The found_ test lets the first of several equal keys win. The loop does not stop at a
        // match, so a name requested twice is filled in at both indexes.
        if (!found_[i] && text::EqualsNoCase(line.name, keys_[i])) {
            found_[i] = true;
            lines_[i] = line;
        }
    }
}

std::optional<std::string_view> SectionLookup::Value(std::size_t i) const {
    const ProfileLine* line = KeyLine(i);
    // A line "k" gives nothing, while "k=" gives an empty value; equals tells them apart.
    if (line == nullptr || line->equals == npos) {
        return std::nullopt;
    }
    return Unquote(line->value);
}

void ScanProfile(std::string_view text, std::initializer_list<SectionLookup*> lookups) {
    // The scanner counts this text as complete, so it does not ask for more, and the last callback
    // merely satisfies the template.
    ProfileScanner scanner(text);
    ScanProfile(
        scanner, lookups,
        [&lookups] {
            return std::all_of(lookups.begin(), lookups.end(),
                               [](const SectionLookup* lookup) { return lookup->Done(); });
        },
        [](ProfileScanner&, bool) { return false; });
}

std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key) {
    SectionLookup lookup(section, {key});
    ScanProfile(text, {&lookup});
    const std::optional<std::string_view> value = lookup.Value(0);
    if (!value) {
        return std::nullopt;
    }
    // Copied, so the result does not depend on the lifetime of text.
    return std::string(*value);
}

}  // namespace protoreg::profile
