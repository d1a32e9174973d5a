// A profile text fed to a scanner a few bytes at a time, as a file read in
// parts arrives, letting go of what the scan is done with whenever it may, as
// a file read through a window does.
#ifndef PROTOREG_TESTS_SUPPORT_TEXTINPARTS_H
#define PROTOREG_TESTS_SUPPORT_TEXTINPARTS_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "profile/ProfileEdit.h"

namespace protoreg::testing {

// The `more` of a scan (see profile::ScanProfile); pass it by reference
// (std::ref). A byte let go of is overwritten, so that a scan or a lookup
// that still looked at it would go wrong.
class TextInParts {
  public:
    TextInParts(std::string_view text, std::size_t chunk)
        : text_(text), held_(text), chunk_(chunk), given_(std::min(chunk, text.size())) {}

    profile::ProfileScanner Scanner() const {
        return profile::ProfileScanner(Held(), given_ == text_.size());
    }
    bool operator()(profile::ProfileScanner& scanner, bool letGo) {
        if (given_ == text_.size()) {
            return false;
        }
        if (letGo) {
            wentBack_ = wentBack_ || scanner.Unread() < base_;
            const std::size_t base = std::max(base_, scanner.Unread());
            std::fill(held_.begin() + static_cast<std::ptrdiff_t>(base_),
                      held_.begin() + static_cast<std::ptrdiff_t>(base), '\x7f');
            base_ = base;
            ++letGo_;
        }
        given_ = std::min(given_ + chunk_, text_.size());
        scanner.Extend(Held(), base_, given_ == text_.size());
        return true;
    }
    // How often the scan let go of text.
    int LetGo() const { return letGo_; }
    // Whether the scan once asked to go on from before what it had let go
    // of: a scanner that does is broken.
    bool WentBack() const { return wentBack_; }

  private:
    std::string_view Held() const { return std::string_view(held_).substr(base_, given_ - base_); }

    std::string_view text_;
    std::string held_;
    std::size_t chunk_;
    std::size_t given_;
    std::size_t base_ = 0;
    int letGo_ = 0;
    bool wentBack_ = false;
};

// The text after an edit of `before` that let go of part of it: the ranges
// let go of are taken from `before`, and so is the rest after the edit.
inline std::string AfterEdit(const profile::EditedText& edited, std::string_view before) {
    std::string after;
    for (const profile::TextPiece& piece : edited.Pieces()) {
        after += piece.Held() ? piece.bytes : before.substr(piece.oldBegin, piece.oldSize);
    }
    return after + std::string(before.substr(edited.Covered()));
}

}  // namespace protoreg::testing

#endif  // PROTOREG_TESTS_SUPPORT_TEXTINPARTS_H
