// A settings file opened once, from which the four stored lists are loaded
// and into which they are saved: the one path by which LoadTypes, SaveTypes
// and the command-line tool reach the file. An edit that loads, checks and
// saves through one SettingsFile works on one resolution of the path: the
// save writes the very file the load read, or fails.
#ifndef PROTOREG_REGISTRY_SETTINGSFILE_H
#define PROTOREG_REGISTRY_SETTINGSFILE_H

#include <protoreg/MultiUser.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "profile/ProfileFile.h"
#include "profile/ProfileScan.h"
#include "registry/StoredLists.h"

namespace protoreg::registry {

class SettingsFile {
  public:
    // How far Load reads.
    enum class Scope {
        AsNeeded,  // only as far as the lists need (LoadTypes)
        Whole,     // both sections whole, so that the load rules' context is
                   // known even where the lists do not need it
    };

    // For a load only: see profile::ProfileFile::Open.
    static SettingsFile OpenForLoad(const char* path);
    // A first look before a save: see profile::ProfileFile::LookAt.
    static SettingsFile LookAt(const char* path, std::uint64_t largest);
    // For a load only: the bytes of a file read elsewhere, a pipe's say (see
    // profile::ProfileFile::OfBytes).
    static SettingsFile OfBytes(std::string_view bytes);
    // For an edit: the path is resolved here, once, and the file's `locks`
    // waited for `lockWaitMilliseconds` at most (see
    // platform::FileSnapshot::Open): the savers' lock for a save, the edit
    // lock too for an edit that loads, changes and saves through this
    // object, none for a preview.
    static SettingsFile OpenForEdit(
        const char* path,
        long lockWaitMilliseconds = platform::FileSnapshot::kDefaultLockWaitMilliseconds,
        platform::FileSnapshot::Locks locks = platform::FileSnapshot::Locks::Save);

    // Never copied or moved: a load's values point into the object.
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    profile::ProfileFile& File() { return file_; }
    const profile::ProfileFile& File() const { return file_; }

    // Empties the four stored lists of `user` and fills them from the file
    // by the rules of CMultiUser::LoadTypes. Returns false, with the lists
    // empty, when the file could not be read. A second Load needs the file
    // read whole first (File().ReadAll()).
    bool Load(CMultiUser& user, Scope scope = Scope::AsNeeded);
    // After a Load: whether the file has a section "General", and what the
    // load rules looked at besides the lists (with Scope::Whole, complete;
    // with AsNeeded, only as far as the load read).
    bool HasGeneral() const { return general_.Found(); }
    const LoadContext& Context() const { return context_; }

    // What a reader that checks the file (lint) sees, for a file read whole
    // (File().ReadAll()) and loaded:
    //  - each line as a load reads it (profile/ProfileSyntax.h), numbered as
    //    an editor numbers lines (LF, CRLF or CR ends one);
    struct Line {
        enum class Kind { Blank, Comment, Header, Key };
        std::size_t number;
        Kind kind;
        std::string_view name;  // a header's or a key's name, trimmed
        std::string_view text;  // the line, without its line break
    };
    void ForEachLine(const std::function<void(const Line&)>& visit) const;
    //  - the lines the load read the lists from, 0 where there is none: the
    //    header of "General", the key line of each stored list and of
    //    "Type" there, and the types line of "ExtraKeys";
    struct LoadLines {
        std::size_t general = 0;
        std::size_t key[kStoredCount] = {};
        std::size_t type = 0;
        std::size_t extraTypes = 0;
    };
    LoadLines Lines() const;
    //  - the four lists as the file stores them, before the load rules:
    //    each non-empty value parsed as the load parses it;
    void LoadStored(CMultiUser& raw) const;
    //  - the number of the line the text ends in.
    std::size_t LastLine() const;

    // The save of the four stored lists of `user`, planned against this
    // file (see profile::ProfileFile::PlanEdit); nothing is written yet.
    profile::PlannedEdit PlanSave(const CMultiUser& user);
    // Writes the plan into the file that was read.
    bool Write(const profile::PlannedEdit& plan) { return file_.Write(plan); }

  private:
    explicit SettingsFile(profile::ProfileFile file);

    profile::ProfileFile file_;
    // The lookups of a load: the four keys of "General" and its "Type", and
    // the fallback types. Their values are views into the file's text.
    profile::SectionLookup general_;
    profile::SectionLookup extraKeys_;
    std::string extraStorage_;  // narrow forms, where the file's text is not
    std::string typeStorage_;
    LoadContext context_;
};

}  // namespace protoreg::registry

#endif  // PROTOREG_REGISTRY_SETTINGSFILE_H
