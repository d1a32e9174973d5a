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

namespace protoreg::platform {

class EditLock;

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

// One file as one read found it, and the means to replace that same file.
//
// Resolving (POSIX): the directory part of the path is opened as the kernel
// resolves it. The last component is opened without following a symbolic
// link; a link there is read and followed by hand, relative to the directory
// that holds it, up to 40 links, and only where the kernel's protected-link
// rule would allow it: never a link in a sticky, world-writable directory
// whose owner is neither the caller nor the directory's owner. A link whose
// target does not exist names the file that a replace creates.
//
// Replacing an existing file, in this order of preference:
//  - Atomic replace: a temporary file beside the target, named "." + the
//    file's name + ".protoreg-tmp", is written, given the old file's owner, group,
//    extended attributes, ACL and permission bits, flushed to disk, renamed
//    over the target, and the directory is flushed. A crash leaves the old
//    file or the new one, whole. The temporary name is held with an flock
//    while it is in use; a later save removes what a dead saver left, so at
//    most one temporary can be left beside the file.
//  - In-place rewrite, where the atomic replace would lose something or is
//    refused: the file has more than one hard link; its owner, group,
//    attributes or ACL cannot be given to a new file; or the directory
//    refuses the temporary file or the rename (EACCES, EPERM, EBUSY,
//    ENAMETOOLONG; on Windows a file that another program holds open). The
//    space for the new contents is claimed first, so running out of space
//    fails before any old byte changes; the file is cut to its new length
//    only after the new bytes are written and flushed. A crash in the middle
//    of an in-place rewrite can leave a mix of old and new bytes.
//
// A replace writes nothing and returns false when the file could not be
// read, when the file is not writable by the caller, when the path no longer
// names the file that was read (replaced, removed or turned into a link), or
// when a step fails; it then leaves the old file as it was and no temporary
// file behind.
//
// Reading: the file is read from its start, as far as the caller asks, up to
// the size it had when it was opened (bytes appended later are not read,
// though a replace copies them along with the rest of the old file). So a
// caller that needs only the start of a large file reads only that. A caller
// that is done with the bytes before some offset may let them go as it reads
// on: the bytes it still needs then move to the start of the buffer, which
// the next reads refill. A scan of a large file thus reads it through a
// small window, in memory that stays the same from read to read, and a save
// copies what it let go of from the old file.
class FileSnapshot {
  public:
    // Resolves `path` for a replace and opens the file it names, reading its
    // first bytes (see ReadMore). Never blocks on a FIFO or device: anything
    // but a regular file is Unreadable.
    static FileSnapshot Open(const char* path);
    // Opens the file at `path` for reading only, links followed as the
    // kernel follows them (a load changes nothing, so it needs none of a
    // replace's care), and reads its first bytes. Replace always fails.
    static FileSnapshot OpenForReading(const char* path);

    ReadStatus status() const { return status_; }
    // The bytes read and kept so far: those of the file from offset() on,
    // up to the end of the file once Complete(). Empty unless status() is
    // Ok. Views into them stay valid for the life of the snapshot, or until
    // a ReadMore lets bytes go.
    std::string_view bytes() const { return std::string_view(buffer_.get(), size_); }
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
    // Makes a replace by a new file take `lock`, the edit lock held on the
    // file that was read, on the new file too, before it is put in place
    // (see EditLock::Cover); `lock` must outlive the replace.
    void ReplaceUnder(EditLock& lock) { editLock_ = &lock; }

  private:
    // What the resolution found; defined, with its deleter, per system.
    struct Location;
    struct LocationDeleter {
        void operator()(Location* location) const noexcept;
    };

    FileSnapshot() = default;
    // Gives the snapshot a buffer for `capacity` bytes and reads the first.
    void StartReading(std::uint64_t capacity);
    void Fail();

    std::unique_ptr<Location, LocationDeleter> location_;
    EditLock* editLock_ = nullptr;
    ReadStatus status_ = ReadStatus::Missing;
    // Never zeroed: the reads fill it.
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;  // the file's size when it was opened
    std::size_t size_ = 0;
    std::uint64_t offset_ = 0;
    bool complete_ = true;
};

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
