// What went wrong with a file, as the system told it when it happened: the
// cause a snapshot (FileSystem.h) gives for a step that failed.
#ifndef PROTOREG_PLATFORM_FILEPROBLEM_H
#define PROTOREG_PLATFORM_FILEPROBLEM_H

#include <string>

namespace protoreg::platform {

// Why the last step of a snapshot (its open, a read, a replace, a read-back)
// did not do what was asked, as the system told it: never a guess made
// afterwards from another look at the path.
struct FileProblem {
    enum class Kind {
        None,
        System,       // a system call failed: `error` holds its error number
        NotRegular,   // the path names a directory, a FIFO, a device or a socket
        LinkRefused,  // a link on the path that this caller does not follow (see below)
        Busy,         // the locks stayed held for longer than the wait (see `byReader`)
        TooLarge,     // what a read must keep is more than HeldBytesLimit()
        Changing,     // the file kept changing under the save: nothing of it was written
    };
    // Why a link was not followed.
    enum class LinkRule {
        // A caller who bypasses permission checks (root) follows a link only
        // to what each of the link's controllers owns: the owner of the
        // directory that holds the link, and, in a directory that others
        // may write, the link's own owner; they could have reached it
        // themselves.
        OwnerMismatch,
        // Anyone else: in a sticky, world-writable directory, only the
        // caller's links and those of the directory's owner are followed.
        SharedDirectory,
    };

    Kind kind = Kind::None;
    // The system's error number (errno; on Windows GetLastError()) for
    // System; for the other kinds the nearest one, or 0.
    int error = 0;
    // A rewrite in place failed after it had begun and not every old byte
    // could be put back: the file may hold a mix of old and new bytes.
    bool damaged = false;
    // Busy: what held the file is a read lock, which no editor or saver
    // takes: a program that may only read the file holds it.
    bool byReader = false;
    // LinkRefused: the link as the path led to it, the rule it failed, who
    // controls it (for SharedDirectory: who made it), and the owner of what
    // it leads to (for SharedDirectory: of the directory).
    std::string link;
    LinkRule rule = LinkRule::OwnerMismatch;
    unsigned linkOwner = 0;
    unsigned targetOwner = 0;
    bool toDirectory = false;  // the link leads to a directory on the path
    // System: nothing is there: no file at the path, or, where `at` is set,
    // no directory at `at`.
    bool missing = false;
    // System: the directory on the path at which the step failed (missing,
    // or not a directory where `missing` is false); empty where the step
    // failed at the file itself.
    std::string at;

    explicit operator bool() const { return kind != Kind::None; }
};

}  // namespace protoreg::platform

#endif  // PROTOREG_PLATFORM_FILEPROBLEM_H
