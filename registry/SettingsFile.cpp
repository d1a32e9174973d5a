#include "registry/SettingsFile.h"

#include <optional>
#include <utility>
#include <vector>

#include "registry/ListText.h"
#include "text/NoCase.h"

namespace protoreg::registry {

namespace {

using profile::SectionLookup;

// "General" / "Type" is looked up after the four lists.
constexpr std::size_t kTypeIndex = kStoredCount;

SectionLookup GeneralLookup() {
    static_assert(kStoredCount + 1 <= SectionLookup::kMaxKeys);
    return SectionLookup(kGeneral, {kStoredLists[0].key, kStoredLists[1].key, kStoredLists[2].key,
                                    kStoredLists[3].key, kTypeKey});
}

// Fills `list` from a non-empty value, converted to narrow text where the
// file's text is not; an empty or missing value leaves it empty.
void FillFrom(const profile::ProfileFile& file, std::optional<std::string_view> value,
              CStringArray& list) {
    if (value && !value->empty()) {
        std::string storage;
        ParseListText(file.Narrow(*value, storage), list);
    }
}

// Line numbers of offsets into a text, as an editor counts lines (LF, CRLF
// or CR ends a line), for offsets asked in increasing order.
class LineCounter {
  public:
    explicit LineCounter(std::string_view text) : text_(text) {}

    std::size_t LineAt(std::size_t offset) {
        if (offset < pos_) {
            pos_ = 0;
            line_ = 1;
        }
        for (; pos_ < offset && pos_ < text_.size(); ++pos_) {
            const char c = text_[pos_];
            if (c == '\n' || (c == '\r' && (pos_ + 1 == text_.size() || text_[pos_ + 1] != '\n'))) {
                ++line_;
            }
        }
        return line_;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

SettingsFile::Line::Kind KindOf(profile::ProfileLine::Kind kind) {
    switch (kind) {
        case profile::ProfileLine::Kind::Blank:
            break;
        case profile::ProfileLine::Kind::Comment:
            return SettingsFile::Line::Kind::Comment;
        case profile::ProfileLine::Kind::Header:
            return SettingsFile::Line::Kind::Header;
        case profile::ProfileLine::Kind::Key:
            return SettingsFile::Line::Kind::Key;
    }
    return SettingsFile::Line::Kind::Blank;
}

}  // namespace

void SettingsFile::ForEachLine(const std::function<void(const Line&)>& visit) const {
    const std::string_view text = file_.Text();
    profile::ProfileScanner scanner(text);
    profile::ProfileLine line;
    LineCounter lines(text);
    while (scanner.Next(line) == profile::ProfileScanner::Step::Line) {
        visit({lines.LineAt(line.begin), KindOf(line.kind), line.name,
               text.substr(line.begin, line.end - line.begin)});
    }
}

SettingsFile::LoadLines SettingsFile::Lines() const {
    const std::string_view text = file_.Text();
    const auto lineOf = [text](const profile::ProfileLine* line) -> std::size_t {
        return line != nullptr ? LineCounter(text).LineAt(line->begin) : 0;
    };
    LoadLines lines;
    lines.general = lineOf(general_.Header());
    for (std::size_t i = 0; i < kStoredCount; ++i) {
        lines.key[i] = lineOf(general_.KeyLine(i));
    }
    lines.type = lineOf(general_.KeyLine(kTypeIndex));
    lines.extraTypes = lineOf(extraKeys_.KeyLine(0));
    return lines;
}

void SettingsFile::LoadStored(CMultiUser& raw) const {
    for (std::size_t i = 0; i < kStoredCount; ++i) {
        FillFrom(file_, general_.Value(i), raw.*kStoredLists[i].list);
    }
}

std::size_t SettingsFile::LastLine() const {
    const std::string_view text = file_.Text();
    return LineCounter(text).LineAt(text.size());
}

SettingsFile::SettingsFile(profile::ProfileFile file)
    : file_(std::move(file)), general_(GeneralLookup()), extraKeys_(kExtraKeys, {kExtraTypesKey}) {}

SettingsFile SettingsFile::OpenForLoad(const char* path) {
    return SettingsFile(profile::ProfileFile::Open(path));
}

SettingsFile SettingsFile::LookAt(const char* path, std::uint64_t largest) {
    return SettingsFile(profile::ProfileFile::LookAt(path, largest));
}

SettingsFile SettingsFile::OfBytes(std::string_view bytes) {
    return SettingsFile(profile::ProfileFile::OfBytes(bytes));
}

SettingsFile SettingsFile::OpenForEdit(const char* path, long lockWaitMilliseconds,
                                       platform::FileSnapshot::Locks locks) {
    return SettingsFile(profile::ProfileFile::OpenForEdit(path, lockWaitMilliseconds, locks));
}

bool SettingsFile::Load(CMultiUser& user, Scope scope) {
    for (const StoredList& stored : kStoredLists) {
        (user.*stored.list).clear();
    }
    general_ = GeneralLookup();
    extraKeys_ = SectionLookup(kExtraKeys, {kExtraTypesKey});
    context_ = {};
    // The values of "General", taken once it has been passed.
    bool taken = false;
    const auto take = [this, &user, &taken] {
        LoadStored(user);
        if (const std::optional<std::string_view> type = general_.Value(kTypeIndex)) {
            context_.multiType = text::EqualsNoCase(file_.Narrow(*type, typeStorage_), "Multi");
        }
        taken = true;
    };
    // A load that needs no fallback stops once "General" has been passed:
    // only an empty AdditionalTypes there makes "ExtraKeys" matter. One that
    // reads on for "ExtraKeys" (Whole always does) takes what "General" gave
    // as soon as it is passed, so that the rest of a file of any size passes
    // through the window rather than being kept for "General"'s sake.
    const auto enough = [this, scope, &take, &taken] {
        if (taken) {
            return extraKeys_.Done();  // read on past "General" for "ExtraKeys"
        }
        const std::optional<std::string_view> types = general_.Value(0);
        const bool mayNeedExtraKeys = scope == Scope::Whole || !types || types->empty();
        const bool done = general_.Done() && (extraKeys_.Done() || !mayNeedExtraKeys);
        if (!done && general_.Done()) {
            take();
            general_.Release();
        }
        return done;
    };
    if (!file_.Scan({&general_, &extraKeys_}, enough)) {
        for (const StoredList& stored : kStoredLists) {
            (user.*stored.list).clear();
        }
        context_ = {};
        return false;  // a file that cannot be read loads as an empty one
    }
    if (!taken) {
        take();
    }
    if (const std::optional<std::string_view> extra = extraKeys_.Value(0)) {
        context_.extraTypes = file_.Narrow(*extra, extraStorage_);
    }
    ApplyLoadRules(user, context_);
    return true;
}

profile::PlannedEdit SettingsFile::PlanSave(const CMultiUser& user) {
    std::vector<profile::ProfileEntry> entries;
    entries.reserve(kStoredCount);
    for (const StoredList& stored : kStoredLists) {
        entries.push_back({std::string(stored.key), RenderListText(user.*stored.list)});
    }
    return file_.PlanEdit(kGeneral, entries);
}

}  // namespace protoreg::registry
