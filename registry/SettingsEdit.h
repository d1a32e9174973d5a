// One edit of a settings file: the one way the library's SaveTypes and every
// edit of the tool reach a file to change it. In this order, each attempt:
//  1. the path is resolved once and the file opened under the edit's locks
//     (platform/LockBytes.h), waited for as long as the edit allows;
//  2. where the edit loads, the four lists are loaded from that one open
//     file by the load's own rules (read whole where the edit asks, so that
//     what it writes can be shown and read back);
//  3. the caller's change;
//  4. the save planned by the library's own save (nothing is written where
//     the file already holds the values), and, for a file read whole, the
//     lists that a load of the planned file gives: the planned bytes loaded,
//     not the load's rules restated;
//  5. the plan written into the very file that was read (or, for a preview,
//     nothing), and, where the edit asks, read back through what the edit
//     holds open and compared with the plan.
// Where another program changed the file between the read and the write (or
// created it), nothing of that attempt is written and the edit starts over
// from the file as it is then: five attempts at most. Each hook may end the
// edit by throwing; nothing is then written.
#ifndef PROTOREG_REGISTRY_SETTINGSEDIT_H
#define PROTOREG_REGISTRY_SETTINGSEDIT_H

#include <protoreg/MultiUser.h>

#include <functional>

#include "platform/FileSystem.h"
#include "profile/ProfileFile.h"
#include "registry/SettingsFile.h"
#include "registry/StoredLists.h"

namespace protoreg::registry {

struct EditOptions {
    long lockWaitMilliseconds = platform::SaveLockWaitMilliseconds();
    // The savers' lock for a save; the edit lock too for an edit that loads,
    // changes and saves; none for a preview that need not say what the
    // write would meet.
    platform::FileSnapshot::Locks locks = platform::FileSnapshot::Locks::Save;
    // Plan, but write nothing: every step up to the write is taken as for
    // the write (the open for writing, the locks, held for the attempt and
    // let go), so that the preview meets what the write would meet before
    // it.
    bool preview = false;
    // Load the lists before the change (SaveTypes saves the object's lists
    // and loads nothing).
    bool load = false;
    // Read the file whole: for the lists a load of the plan gives, a diff,
    // and the read-back.
    bool whole = false;
    // Read the file back after the write and compare it with the plan.
    bool verify = false;
};

// The steps of an attempt that belong to the caller. Each is optional.
struct EditHooks {
    // Right after the open: what the caller checks of the file (busy, not
    // writable, missing) before anything is read.
    std::function<void(SettingsFile& file)> opened;
    // Right after the load (where the edit loads): what the caller checks of
    // the loaded file.
    std::function<void(SettingsFile& file, const CMultiUser& loaded)> loaded;
    // The change of `lists` (what the load gave, or the caller's own lists
    // where the edit loads nothing). False: there is nothing to save, and
    // the edit ends with the file as it is.
    std::function<bool(SettingsFile& file, CMultiUser& lists)> change;
    // The plan, before it is written (or, for a preview, instead): and, for
    // a file read whole, `loadsAs`, the lists that a load of the planned
    // file gives. The caller may refuse here.
    std::function<void(SettingsFile& file, const profile::PlannedEdit& plan,
                       const CMultiUser& loadsAs)>
        planned;
    // Once the plan is written (and, where the edit verifies, read back as
    // planned), with the locks still held: what the caller records of the
    // file it left.
    std::function<void(SettingsFile& file)> saved;
};

// How an edit ended.
struct EditOutcome {
    enum class Kind {
        Unreadable,    // the file could not be read for the load (`problem` says why)
        Unchanged,     // nothing to save: the change said so, or the file holds the values
        Saved,         // written (and, where asked, read back as planned)
        Previewed,     // planned and shown, nothing written
        NotSaved,      // the write failed and left the file as it was, or a preview
                       // found that creating the file would fail (`problem` says why)
        Damaged,       // the write failed part-way, and not all of the old file could be put back
        Unverified,    // written, but the read-back failed (`problem` says why)
        ChangedSince,  // written, and changed again by another program before the read-back
        Differs,       // the write failed, and the file is no longer what was read
        KeptChanging,  // another program changed the file at every attempt
    };
    Kind kind = Kind::Unchanged;
    // Whether the plan was written (Saved, Unverified, ChangedSince).
    bool written = false;
    // For the failures: why the write (or the load) failed, and why the
    // read-back failed (Unverified).
    platform::FileProblem problem;
    platform::FileProblem readBackProblem;
    // For Saved, Unchanged and Previewed with a file read whole: the lists
    // that a load of the file as it now is (or as the plan would make it)
    // gives.
    StoredValues loadsAs;
};

// Edits the file at `path` by the steps above; `lists` are the lists to
// save where the edit loads nothing, and are not changed then.
EditOutcome EditSettings(const char* path, const EditOptions& options, const EditHooks& hooks,
                         CMultiUser& lists);

// The system's error number that tells how an edit ended, as a host reads
// it after SaveTypes (errno; GetLastError() on Windows): 0 where the edit
// took or found nothing to change, else its cause (see MultiUser.h).
int OutcomeError(const EditOutcome& outcome);
// The same for a problem: its error number, or for the causes no system
// call gave, the library's own (platform::kBusy, kKeptChanging, ...).
int ProblemError(const platform::FileProblem& problem);

}  // namespace protoreg::registry

#endif  // PROTOREG_REGISTRY_SETTINGSEDIT_H
