// Replacing a file that was read: the one policy every system follows,
// written once over the steps each system supplies on the file it holds.
//
// In this order:
//  1. the file must still be at its name as it was read (else Outdated:
//     nothing is written, and the caller may start over);
//  2. what can be known to fail before any byte is written fails there (the
//     process's file-size limit);
//  3. a file with more than one name is rewritten in place: a new file would
//     split the names;
//  4. a temporary file beside it is written, given everything the old file
//     had (owner, group, access rules, attributes) and flushed; where the
//     directory refuses a temporary, or a new file could not be all the old
//     one was, the file is rewritten in place instead; a write that fails
//     because another writer cut the old file short is Outdated;
//  5. the file must still be as it was read, and then the temporary takes its
//     name; where the directory refuses that in a way it does not refuse a
//     write into the file (a sticky directory, a file held open by a program
//     that shares no deletion, a bind mount), the file is rewritten in place.
// An in-place rewrite follows RewriteInPlace (InPlaceRewrite.h).
#ifndef PROTOREG_PLATFORM_REPLACE_H
#define PROTOREG_PLATFORM_REPLACE_H

#include "platform/FileSystem.h"

namespace protoreg::platform {

// How a replace ended.
struct ReplaceOutcome {
    enum class Kind {
        Done,
        Failed,
        Outdated,  // the file changed after the read: nothing written
    };
    Kind kind = Kind::Done;
    int error = 0;         // for Failed: the system's error number of the cause
    bool damaged = false;  // Failed part-way through an in-place rewrite: a mix is left

    static ReplaceOutcome Done() { return {Kind::Done, 0, false}; }
    static ReplaceOutcome Outdated() { return {Kind::Outdated, 0, false}; }
    // `error` as the failed step left it (0 is taken for an unknown cause).
    static ReplaceOutcome Failure(int error) { return {Kind::Failed, error, false}; }
};

// The steps of a replace on one system, on the file a snapshot read.
class ReplaceSteps {
  public:
    // How a step that may send the save in place ended.
    enum class Step { Done, InPlace, Failed };

    virtual ~ReplaceSteps() = default;

    // Whether the file that was read is still at its name, as it was read.
    virtual bool StillAsRead() = 0;
    // 0, or the error number that writing `pieces` here would meet before
    // any byte is written (EFBIG past the file-size limit).
    virtual int CheckNewSize(const Pieces& pieces) = 0;
    // Whether the file has more than one name (hard links).
    virtual bool HasOtherNames() = 0;
    // Writes `pieces` into a new temporary file beside the old one, gives it
    // the old file's owner, group, access rules and attributes, and flushes
    // it. InPlace: the directory refuses a temporary file, or a new file
    // could not carry all that the old one has.
    virtual Step WriteTemporary(const Pieces& pieces) = 0;
    // Run just before the name is taken; nothing in production.
    virtual void BeforeTakingName() {}
    // Gives the old file's name to the temporary file, durably. Outdated
    // (through `changed`) where the old file changed at the very last
    // moment and the swap was undone; InPlace where the directory refuses
    // the rename in a way that it does not refuse a write into the file.
    virtual Step TakeName(bool& changed) = 0;
    // Rewrites the old file in place to hold `pieces` (see RewriteInPlace).
    virtual ReplaceOutcome RewriteInPlace(const Pieces& pieces) = 0;
    // The error number of the last step that failed.
    virtual int LastError() const = 0;
};

// Replaces the file that `steps` work on by `pieces`, by the policy above.
ReplaceOutcome ReplaceExisting(ReplaceSteps& steps, const Pieces& pieces);

}  // namespace protoreg::platform

#endif  // PROTOREG_PLATFORM_REPLACE_H
