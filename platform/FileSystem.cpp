/*
 * Holds the system-independent half of replacing and reading a settings file: arithmetic on
 * pieces, the write order of an in-place rewrite, and the bookkeeping of a snapshot's buffer.
 * Ranges of the old file are first turned into views by InMemory, because SizeOf and ForEachSlice
 * look only at a piece's in-memory bytes; RewriteInPlace builds on those two. On the reading side,
 * StartReading sets the counters and ReadMore advances them until complete_ is set, while Fail
 * puts them in a state that ends such loops.
 */
#include "platform/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/InPlaceRewrite.h"

namespace protoreg::platform {

bool CopiesOldFile(const Pieces& pieces) {
    return std::any_of(pieces.begin(), pieces.end(),
                       [](const Piece& piece) { return piece.fromOldFile; });
}

// The result holds views into `old` and into the callers' strings, so both must outlive it.
std::optional<Pieces> InMemory(const Pieces& pieces, std::string_view old) {
    Pieces result;
    result.reserve(pieces.size());
    for (const Piece& piece : pieces) {
        if (!piece.fromOldFile) {
            result.push_back(piece);
            continue;
        }
        // The offset is tested first so that the subtraction cannot wrap. With 10 old bytes,
        // offset 4 and size 7 fail (7 > 6), while offset 10 with kToEnd passes and gives an empty
        // piece.
        if (piece.offset > old.size() ||
            (piece.size != Piece::kToEnd && piece.size > old.size() - piece.offset)) {
            return std::nullopt;
        }
        const auto offset = static_cast<std::size_t>(piece.offset);
        result.push_back(piece.size == Piece::kToEnd
                             ? old.substr(offset)
                             : old.substr(offset, static_cast<std::size_t>(piece.size)));
    }
    return result;
}

std::uint64_t SizeOf(const Pieces& pieces) {
    std::uint64_t size = 0;
    for (const Piece& piece : pieces) {
        size += piece.bytes.size();
    }
    return size;
}

// Pieces of 3 and 5 bytes with the range [2, 6) give write(2, 1 byte) and write(3, 3 bytes); a
// piece without overlap causes no call.
bool ForEachSlice(const Pieces& pieces, std::uint64_t from, std::uint64_t to,
                  const std::function<bool(std::uint64_t, std::string_view)>& write) {
    std::uint64_t offset = 0;
    for (const Piece& part : pieces) {
        const std::string_view piece = part.bytes;
        const std::uint64_t end = offset + piece.size();
        const std::uint64_t begin = std::max(offset, from);
        const std::uint64_t stop = std::min(end, to);
        if (begin < stop && !write(begin, piece.substr(static_cast<std::size_t>(begin - offset),
                                                       static_cast<std::size_t>(stop - begin)))) {
            return false;
        }
        offset = end;
    }
    return true;
}

// Overwrites the old bytes as it goes, so `pieces` must hold no range of the old file.
bool RewriteInPlace(InPlaceFile& file, std::uint64_t oldSize, const Pieces& pieces) {
    const std::uint64_t size = SizeOf(pieces);
    const auto writeAt = [&file](std::uint64_t offset, std::string_view part) {
        return file.WriteAt(offset, part);
    };
    switch (file.Reserve(size)) {
        case InPlaceFile::Reserved::Yes:
            break;
        case InPlaceFile::Reserved::Failed:
            // Space claimed beyond the end before the failure is given back.
            static_cast<void>(file.TruncateTo(oldSize));
            return false;
        case InPlaceFile::Reserved::Unsupported:
            // Without a reservation, growth is written and flushed first, since that is where
            // space can run out. Going from 100 to 130 bytes writes 100 to 130, then 0 to 100; a
            // failure in the first step cuts back to 100 with the old bytes intact.
            if (size > oldSize &&
                (!ForEachSlice(pieces, oldSize, size, writeAt) || !file.Flush())) {
                static_cast<void>(file.TruncateTo(oldSize));
                return false;
            }
            return ForEachSlice(pieces, 0, std::min(size, oldSize), writeAt) && file.Flush() &&
                   (size >= oldSize || (file.TruncateTo(size) && file.Flush()));
    }
    // A shorter file is cut only after its new bytes are flushed; a failure from here on is not
    // rolled back.
    return ForEachSlice(pieces, 0, size, writeAt) && file.Flush() &&
           (size >= oldSize || (file.TruncateTo(size) && file.Flush()));
}

ReadBuffer::ReadBuffer(ReadBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      usable_(std::exchange(other.usable_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

ReadBuffer& ReadBuffer::operator=(ReadBuffer&& other) noexcept {
    // Without this test, a self-move would release the buffer it is meant to keep.
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        usable_ = std::exchange(other.usable_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

void FileSnapshot::StartReading(std::uint64_t fileSize) {
    fileSize_ = fileSize;
    // Room for the whole file, up to kMaxHeldBytes, where the address space
    // has it; a larger file is read through the room there is.
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, HeldBytesLimit()));
    buffer_.Reserve(wanted);
    size_ = 0;
    offset_ = 0;
    // An empty file is complete before any read.
    complete_ = fileSize == 0;
    status_ = ReadStatus::Ok;
    // The result can be dropped because a failed read shows in status_.
    ReadMore();
}

FileSnapshot FileSnapshot::OfBytes(std::string_view bytes) {
    FileSnapshot snapshot;
    snapshot.status_ = ReadStatus::Ok;
    // The default members already describe a complete, empty file; only the status had to change
    // from Missing.
    if (bytes.empty()) {
        return snapshot;
    }
    if (snapshot.buffer_.Reserve(bytes.size()) < bytes.size() ||
        !snapshot.buffer_.Use(bytes.size())) {
        snapshot.Fail();
        return snapshot;
    }
    std::memcpy(snapshot.buffer_.data(), bytes.data(), bytes.size());
    snapshot.fileSize_ = bytes.size();
    snapshot.size_ = bytes.size();
    return snapshot;
}

void FileSnapshot::Fail() {
    // The memory stays until the snapshot ends: a scan may still hold views
    // into what it had read.
    status_ = ReadStatus::Unreadable;
    fileSize_ = 0;
    size_ = 0;
    offset_ = 0;
    // Marked complete so that ReadAll's loop ends; its final status check then reports the
    // failure, also on later calls.
    complete_ = true;
}

bool FileSnapshot::ReadAll() {
    while (!complete_) {
        if (!ReadMore()) {
            return false;
        }
    }
    return status_ != ReadStatus::Unreadable;
}

}  // namespace protoreg::platform
