// Reading a settings file and replacing exactly the file that was read: the
// only file-system access of the library. One implementation per operating
// system.
//
// The path is resolved once. Everything after that works through what the
// resolution gave (on POSIX systems a descriptor of the directory that holds
// the file and a descriptor of the file itself), so a name that changes
// between the read and the write is noticed, never followed.
#ifndef PROTOREG_PLATFORM_FILESYSTEM_H
#define PROTOREG_PLATFORM_FILESYSTEM_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/FileProblem.h"

namespace protoreg::platform {

// One part of a new file's contents: bytes in memory, or a range of the old
// file's bytes, which the replace reads again from the old file as it writes
// (through a buffer of at most a megabyte), so that the caller need not hold
// them.
struct Piece {
    // A range of the old file that runs to its end, however long it is then.
    static constexpr std::uint64_t kToEnd = ~std::uint64_t{0};

    // Bytes in memory (implicit, so that a list of strings is a Pieces).
    Piece(std::string_view inMemory) : bytes(inMemory) {}
    Piece(const char* inMemory) : Piece(std::string_view(inMemory)) {}
    Piece(const std::string& inMemory) : Piece(std::string_view(inMemory)) {}
    // `size` bytes of the old file from `offset`, or all of them from
    // there on with kToEnd.
    static Piece OfOldFile(std::uint64_t offset, std::uint64_t size = kToEnd) {
        Piece piece{std::string_view()};
        piece.fromOldFile = true;
        piece.offset = offset;
        piece.size = size;
        return piece;
    }

    std::string_view bytes;    // the bytes, for a piece in memory
    bool fromOldFile = false;  // else: [offset, offset + size) of the old file
    std::uint64_t offset = 0;  // for a range only
    std::uint64_t size = 0;    // for a range only
};

// A file's contents given as consecutive pieces, written as one.
using Pieces = std::vector<Piece>;

enum class ReadStatus {
    Ok,          // the file was read whole
    Missing,     // no file at the path (or a missing directory on the way)
    Unreadable,  // the file exists but cannot be read, or is not a regular file
};

// Memory for the bytes a snapshot holds. Room for as many bytes as the file
// held when it was opened is set aside at once, so that the bytes kept never
// move; but memory is taken only as the reads fill it, so a large file read
// in part costs what was read, not its size. Where the system cannot set
// aside that much room (a small address space), less is set aside, and a
// read that needs more fails.
class ReadBuffer {
  public:
    ReadBuffer() = default;
    ~ReadBuffer() { Release(); }
    ReadBuffer(ReadBuffer&& other) noexcept;
    ReadBuffer& operator=(ReadBuffer&& other) noexcept;
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    // Sets aside room for up to `capacity` bytes, dropping what was held.
    // Returns the room set aside: `capacity`, or less where the system
    // cannot give that much (never less than a small window, unless memory
    // is exhausted, when it throws std::bad_alloc).
    std::size_t Reserve(std::size_t capacity);
    // Makes the first `size` bytes (at most capacity()) ready to be written;
    // false when memory runs out.
    bool Use(std::size_t size);
    void Release() noexcept;

    char* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }
    // Asks the system to map the pages of [from, to) (offsets, ready for
    // writing) in one go, ahead of a read that fills them, rather than one
    // fault at a time inside the read. Only a hint.
    void Prefault(std::size_t from, std::size_t to);

  private:
    // What each system supplies: how much comes from the heap (above that,
    // room is set aside from the system and taken as it is used), its page
    // size, and room set aside (null where it has not that much), made
    // ready for use, and given back.
    static std::size_t HeapLimit();
    static std::size_t PageSize();
    static void* SetAside(std::size_t size);
    static bool Commit(char* from, std::size_t size);
    static void GiveBack(void* data, std::size_t size) noexcept;
    std::size_t RoundUpToPage(std::size_t size) const;

    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t usable_ = 0;  // bytes from the start that may be written
    bool mapped_ = false;     // room set aside from the system, not the heap
};

// One file as one read found it, and the means to replace that same file.
//
// Resolving (POSIX): the path is walked one component at a time, each opened
// as a path descriptor without following a symbolic link; a link is read and
// followed by hand, relative to the directory that holds it, up to 40 links,
// and only where one of two rules allows it (FileProblem::LinkRule):
//  - a caller who bypasses permission checks (root, or a process with the
//    capability to override them) follows a link only to what belongs to
//    each of the link's controllers: the owner of the directory that holds
//    the link, who may always rename and replace what it holds, and, in a
//    directory that others may write too (group or other write bits, as an
//    ACL that grants write sets them; sticky or not), the link's own owner.
//    Who controls a link could point it anywhere; so it leads only where
//    they could have gone themselves (root could go anywhere). Each link on
//    the path is checked against what it finally leads to (for a link to a
//    missing file, against the directory the file would be created in). A
//    user's own link to their own file is followed; a link in their
//    directory to a file of root's or of a third user's is not, whoever made
//    it, nor is a user's link in a directory of root's that the user may
//    write;
//  - anyone else: the kernel's protected-link rule, whatever the system's
//    setting: never a link in a sticky, world-writable directory whose owner
//    is neither the caller nor the directory's owner.
// Nothing but a regular file is opened at the end, and nothing else is
// waited for: a FIFO, a device or a directory at the path is NotRegular. A
// link whose target does not exist names the file that a replace creates.
//
// Replacing an existing file, in this order of preference:
//  - Atomic replace: a temporary file beside the target, named "." + the
//    file's name + ".protoreg-tmp", is written, given the old file's owner,
//    group, extended attributes, ACL (no more: entries that a default ACL of
//    the directory gave the new file are taken away) and permission bits,
//    flushed to disk, renamed over the target, and the directory is
//    flushed. A crash leaves the old file or the new one, whole. The
//    temporary name is held with an flock while it is in use; a later save
//    removes what a dead saver left, so at most one temporary can be left
//    beside the file. A temporary that cannot be proved dead is never
//    removed: where the name is held by a live saver (waited for briefly),
//    by another user, or by anything but a regular file, the save writes an
//    unnamed temporary (O_TMPFILE) and names it only for the rename (where
//    the file system has none, a file under an unpredictable name). Only a
//    name that is still the save's own file is ever renamed.
//  - In-place rewrite, where the atomic replace would lose something or is
//    refused: the file has more than one hard link; its owner, group,
//    attributes or ACL cannot be given to a new file (an attribute that the
//    system's xattr.conf says not to copy included); or the directory
//    refuses the temporary file or the rename (EACCES, EPERM, EBUSY,
//    ENAMETOOLONG, EROFS; on Windows a file that another program holds
//    open). See RewriteInPlace for its order: a full disk fails before any
//    old byte changes. A crash in the middle of an in-place rewrite can
//    leave a mix of old and new bytes.
//
// The directory is opened as a path only (O_PATH), so a directory that may
// be searched but not read still takes a save.
//
// A replace writes nothing and returns false when the file could not be
// read, when the file is not writable by the caller, when the path no longer
// names the file that was read (replaced, removed or turned into a link),
// when the file changed after it was read, or when a step fails; it then
// leaves the old file as it was and no temporary file behind.
//
// Other writers: a snapshot opened for a replace holds a lock on the file
// from the open to its end (POSIX: a write lock, which only those who may
// write the file can take; Windows: an exclusive LockFileEx range at the
// same offset, on a handle open for writing, which the snapshot keeps on
// the new file after a swap), so that savers of the same file, through any of
// its names, take turns and never mix their bytes. Any lock in the way is
// waited for, a reader's read lock too (a reader can always lock what a
// writer would): a reader can make saves wait and then fail as Busy
// (FileProblem::byReader), but never make two of them interleave. A writer
// that takes no such lock is noticed by the file's size and change times:
// where they differ from the read's at the replace, nothing is written
// (Outdated()). A change that leaves the size and both times as they were
// (within the file system's clock tick) cannot be told apart, and a change
// made during an in-place rewrite can mix with it.
//
// A failed replace leaves the old file as it was: an in-place rewrite first
// checks what can be checked (the process's file-size limit; on a
// copy-on-write file system, where a reservation does not cover an
// overwrite, the free space), writes only from the first byte that changes,
// and puts the old bytes back where a write fails after it began. Only when
// that too fails is the file left mixed (FileProblem::damaged).
//
// Reading: the file is read from its start, as far as the caller asks, up to
// the size it had when it was opened (bytes appended later are not read,
// though a replace copies them along with the rest of the old file). So a
// caller that needs only the start of a large file reads only that (on
// POSIX systems: on Windows the whole file is read when it is opened, as a
// save there writes the new file from memory). A caller
// that is done with the bytes before some offset may let them go as it reads
// on: the bytes it still needs then move to the start of the buffer, which
// the next reads refill. A scan of a large file thus reads it through a
// small window, in memory that stays the same from read to read, and a save
// copies what it let go of from the old file.
struct ReplaceOutcome;

class FileSnapshot {
  public:
    // How long Open waits at most for another saver's lock by default.
    static constexpr long kDefaultLockWaitMilliseconds = 30'000;
    // The most bytes a snapshot holds at once. A read that would have to
    // keep more (a file read whole, or a line, or a section that a scan must
    // keep, longer than this) fails, and the file reads as unreadable: the
    // memory a file can take is bounded whatever its size or its holes.
    static constexpr std::size_t kMaxHeldBytes = std::size_t{256} << 20;

    // Which of the two locks (see LockBytes.h) a snapshot takes on the file
    // it read, and holds until it ends.
    enum class Locks {
        Save,         // the savers' lock: a save
        EditAndSave,  // the edit lock first, then the savers': an edit that
                      // loads, changes and saves through this one snapshot
        None,         // none, for a preview of an edit: Replace always fails
    };

    // Resolves `path` for a replace and opens the file it names, takes its
    // locks (waiting up to `lockWaitMilliseconds` in all for other savers or
    // editors; Busy() when that is not enough), and reads its first bytes
    // (see ReadMore). Never opens a FIFO or device: anything but a regular
    // file is Unreadable (FileProblem::NotRegular). A file the caller may not
    // write is read without a lock, and a missing file has none to lock (its
    // creation never overwrites a file that appeared meanwhile). Two
    // snapshots of one file that lock take turns, in one process too: the
    // second waits for the first to be destroyed.
    static FileSnapshot Open(const char* path,
                             long lockWaitMilliseconds = kDefaultLockWaitMilliseconds,
                             Locks locks = Locks::Save);
    // Opens the file at `path` for reading only and reads its first bytes.
    // A path without links is opened in one step; one with links is
    // resolved as Open resolves it, by the same rules. Nothing but a
    // regular file is read, and nothing is waited for (a FIFO at a path
    // without links may be opened, without waiting, to see what it is).
    // Replace always fails.
    static FileSnapshot OpenForReading(const char* path);
    // A first look before a save: OpenForReading, only where the path names
    // a regular file of at most `largest` bytes. Anything else (a FIFO or a
    // device, a larger file, a link at the end of the path, no file) is not
    // opened: the snapshot is Unreadable, with nothing read. What is opened
    // is looked at again, so a file put in the regular file's place after
    // the look at its name is refused unread, as OpenForReading refuses it.
    static FileSnapshot LookAt(const char* path, std::uint64_t largest);
    // A snapshot of bytes read elsewhere (from a pipe, say), complete, as if
    // a file held them; Replace always fails. Unreadable where memory for
    // them cannot be had.
    static FileSnapshot OfBytes(std::string_view bytes);

    ReadStatus status() const { return status_; }
    // Why the last step failed: the open (for Missing and Unreadable, and
    // where a file that was read could not be opened for writing: see
    // WriteProblem), a read, a Replace that returned false, a HoldsNow that
    // could not read.
    const FileProblem& problem() const { return problem_; }
    // Why a file that was read is not Writable(): the open for writing
    // failed (EACCES, EROFS, EMFILE, ...). None where it is writable.
    const FileProblem& WriteProblem() const { return writeProblem_; }
    // Open gave up waiting for another saver's lock: the status is then
    // Unreadable, and nothing was read.
    bool Busy() const { return busy_; }
    // The last Replace wrote nothing because the file changed after it was
    // read: another writer changed it, the path names another file now, or
    // a file appeared where there was none. Opening the path again and
    // redoing the edit may then succeed.
    bool Outdated() const { return outdated_; }
    // The bytes read and kept so far: those of the file from offset() on,
    // up to the end of the file once Complete(). Empty unless status() is
    // Ok. Views into them stay valid for the life of the snapshot, or until
    // a ReadMore lets bytes go.
    std::string_view bytes() const { return std::string_view(buffer_.data(), size_); }
    // Where in the file bytes() start: 0 unless bytes were let go of.
    std::uint64_t offset() const { return offset_; }
    bool Complete() const { return complete_; }
    // Reads on, up to the file's size. With `keepFrom` at most offset(),
    // everything read is kept, where it is, and as much again is read (64 KB
    // at least, 1 MB at most). With `keepFrom` further on, the bytes before
    // it are let go of and the rest move to the start of the buffer; the
    // read then fills a window of 64 KB, or reads as much again as is kept
    // where that is more. Returns false, with status() Unreadable and no
    // bytes, when a read fails; true otherwise (also when there was nothing
    // left).
    bool ReadMore(std::uint64_t keepFrom = 0);
    // Reads the rest of the file, keeping everything.
    bool ReadAll();

    // Replaces the file that was read by the concatenation of `pieces`, or
    // creates it from `pieces` where it was Missing (a file that appears at
    // the path meanwhile is never overwritten; it has no old bytes to copy).
    // See the rules above. Returns true when the file holds the new contents
    // afterwards. Nothing is joined first: the pieces in memory are written
    // as they are, and the ranges of the old file are copied from it.
    // Only the last piece may run to the old file's end; a range that the
    // old file no longer holds fails the replace.
    bool Replace(const Pieces& pieces);
    bool Replace(std::string_view bytes) { return Replace(Pieces{bytes}); }
    // Whether the file now at the path holds exactly `bytes`: after a Replace
    // that took, the file it put there; otherwise the file that was read (or,
    // for a Missing one, still no file). The file is read through what the
    // snapshot holds open, so that this needs no new descriptor and follows
    // no name again; the name is only checked to still lead to it.
    enum class Check {
        Same,
        Different,   // other bytes, or another file (or none) at the name
        Unreadable,  // it could not be read: problem() says why
    };
    Check HoldsNow(std::string_view bytes);
    // Whether the snapshot holds the file open for writing (and so holds
    // its locks), or, for a missing file, has a directory to create it in:
    // false where a replace cannot take. (On Windows a missing file's
    // directory is known only when the replace creates the file.)
    bool Writable() const;
    // For a Missing file that is Writable(): why a file could not be created
    // in its directory (its permissions, a read-only file system), as far as
    // the system tells without creating one; none where it could, and
    // always none on Windows, which knows the directory only when it
    // creates the file. A preview asks it, so that it fails where the
    // creation would.
    FileProblem CreateProblem() const;

    // What tells the file now at the path from any other: its device (on
    // Windows, its volume) and inode (file index). After a Replace that
    // took, the new file's; else the file that was read. False, with
    // problem(), where the system cannot tell, or nothing was read.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const Identity& other) const {
            return device == other.device && inode == other.inode;
        }
    };
    bool IdentityNow(Identity& identity);
    // Removes the file that was read from its directory, under the locks
    // held, where the name still leads to it: never another file that took
    // the name meanwhile. Returns true when the file is gone from the path.
    // Not for a file that was Missing, nor after a Replace.
    bool Remove();

  private:
    // What the resolution found; defined, with its deleter, per system.
    struct Location;
    struct LocationDeleter {
        void operator()(Location* location) const noexcept;
    };

    FileSnapshot() = default;
    // Sets room aside for a file of `fileSize` bytes and reads the first.
    void StartReading(std::uint64_t fileSize);
    void Fail(const FileProblem& problem);
    // Reads up to `size` bytes of the file `at` holds open, from where the
    // last read ended; the count read (0 at the end), or -1 with `error`.
    // Defined per system.
    static long long ReadFrom(Location& at, char* into, std::size_t size, int& error);
    // Records how a replace ended (problem(), Outdated()); true when done.
    bool Conclude(const ReplaceOutcome& outcome);

    std::unique_ptr<Location, LocationDeleter> location_;
    ReadStatus status_ = ReadStatus::Missing;
    FileProblem problem_;
    FileProblem writeProblem_;
    bool busy_ = false;
    bool outdated_ = false;
    Locks locks_ = Locks::Save;
    // Never zeroed: the reads fill it.
    ReadBuffer buffer_;
    std::uint64_t fileSize_ = 0;  // the file's size when it was opened
    std::size_t size_ = 0;
    std::uint64_t offset_ = 0;
    bool complete_ = true;
};

// The most bytes a snapshot holds: FileSnapshot::kMaxHeldBytes, or less
// where a test asks for less. Defined per system.
std::size_t HeldBytesLimit();
// How long a save waits for the locks: kDefaultLockWaitMilliseconds, or
// less where a test asks for less. Defined per system.
long SaveLockWaitMilliseconds();

// The system's error numbers for what the library reports itself, where no
// system call failed: a file too large to hold, memory that ran out, locks
// held past the wait, a file that kept changing, a value that cannot stand
// on one line, a value the file's encoding cannot hold, no path given, a
// failure of no known cause. Defined per system (errno values on POSIX
// systems, ERROR_* codes on Windows).
extern const int kFileTooLarge;
extern const int kNoMemory;
extern const int kBusy;
extern const int kKeptChanging;
extern const int kLineBreak;
extern const int kNoEncoding;
extern const int kNoPath;
extern const int kUnknownFailure;
// Sets the calling thread's last outcome, as the system's own calls set
// theirs: errno on POSIX systems, SetLastError on Windows.
void SetLastOutcome(int error);
// Whether `error` says that nothing is at the path.
bool IsMissingError(int error);
// Whether `path` names a regular file, by its name alone (a link at its end
// is not followed), and its size. Defined per system.
bool RegularFileByName(const char* path, std::uint64_t& size);

// Whether any of the pieces is a range of the old file.
bool CopiesOldFile(const Pieces& pieces);

// The pieces with each range of the old file replaced by its bytes in
// `old`, the whole old file; nothing when a range lies beyond its end.
std::optional<Pieces> InMemory(const Pieces& pieces, std::string_view old);

// The size of the concatenated pieces, all in memory.
std::uint64_t SizeOf(const Pieces& pieces);

// Calls `write(offset, bytes)` for each part of the concatenated `pieces`
// (all in memory) that lies in [from, to), in order, with its offset in the
// concatenation; stops and returns false at the first call that returns
// false.
bool ForEachSlice(const Pieces& pieces, std::uint64_t from, std::uint64_t to,
                  const std::function<bool(std::uint64_t, std::string_view)>& write);

}  // namespace protoreg::platform

#endif  // PROTOREG_PLATFORM_FILESYSTEM_H
