#include "platform/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/Replace.h"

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

namespace {

// How much the first read of a file takes, and the window that a scan which
// lets go of what it has passed reads through. A scan that keeps everything
// reads as much again as it holds each time, up to kLargestRead, so that one
// that stops early has read little past its stop.
constexpr std::size_t kFirstRead = 64 * 1024;
constexpr std::size_t kLargestRead = 1024 * 1024;
// Reads into fresh memory at least this large map its pages in one go.
constexpr std::size_t kPrefaultFrom = 128 * 1024;

}  // namespace

std::size_t ReadBuffer::RoundUpToPage(std::size_t size) const {
    const std::size_t page = PageSize();
    return size > std::numeric_limits<std::size_t>::max() - page ? size
                                                                 : (size + page - 1) / page * page;
}

std::size_t ReadBuffer::Reserve(std::size_t capacity) {
    Release();
    if (capacity == 0) {
        return 0;
    }
    if (capacity > HeapLimit()) {
        // Room only: nothing is committed until Use. Where there is not that
        // much of it, as much as there is.
        for (std::size_t room = RoundUpToPage(capacity); room > HeapLimit(); room /= 2) {
            if (void* set = SetAside(room)) {
                data_ = static_cast<char*>(set);
                capacity_ = std::min(room, capacity);
                mapped_ = true;
                return capacity_;
            }
        }
        capacity = HeapLimit();
    }
    data_ = new char[capacity];
    capacity_ = capacity;
    usable_ = capacity;
    return capacity_;
}

bool ReadBuffer::Use(std::size_t size) {
    if (size <= usable_) {
        return true;
    }
    if (!mapped_ || size > capacity_) {
        return false;
    }
    const std::size_t upTo = std::min(RoundUpToPage(capacity_), RoundUpToPage(size));
    if (!Commit(data_ + usable_, upTo - usable_)) {
        return false;
    }
    usable_ = upTo;
    return true;
}

void ReadBuffer::Release() noexcept {
    if (mapped_) {
        GiveBack(data_, RoundUpToPage(capacity_));
    } else {
        delete[] data_;
    }
    data_ = nullptr;
    capacity_ = 0;
    usable_ = 0;
    mapped_ = false;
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

FileSnapshot FileSnapshot::LookAt(const char* path, std::uint64_t largest) {
    std::uint64_t size = 0;
    if (!RegularFileByName(path, size) || size > largest) {
        FileSnapshot snapshot;
        snapshot.status_ = ReadStatus::Unreadable;
        return snapshot;
    }
    return OpenForReading(path);
}

FileSnapshot FileSnapshot::OfBytes(std::string_view bytes) {
    FileSnapshot snapshot;
    snapshot.status_ = ReadStatus::Ok;
    if (bytes.empty()) {
        return snapshot;
    }
    if (snapshot.buffer_.Reserve(bytes.size()) < bytes.size() ||
        !snapshot.buffer_.Use(bytes.size())) {
        FileProblem problem;
        problem.kind = FileProblem::Kind::TooLarge;
        snapshot.Fail(problem);
        return snapshot;
    }
    std::memcpy(snapshot.buffer_.data(), bytes.data(), bytes.size());
    snapshot.fileSize_ = bytes.size();
    snapshot.size_ = bytes.size();
    return snapshot;
}

void FileSnapshot::Fail(const FileProblem& problem) {
    // The memory stays until the snapshot ends: a scan may still hold views
    // into what it had read.
    problem_ = problem;
    status_ = ReadStatus::Unreadable;
    fileSize_ = 0;
    size_ = 0;
    offset_ = 0;
    complete_ = true;
}

bool FileSnapshot::ReadMore(std::uint64_t keepFrom) {
    if (status_ != ReadStatus::Ok || complete_) {
        return status_ != ReadStatus::Unreadable;
    }
    std::size_t more = std::clamp(size_, kFirstRead, kLargestRead);
    if (keepFrom > offset_) {
        // The caller is done with the bytes before `keepFrom`: what it keeps
        // (as a rule the start of a line) moves to the front, and the reads
        // refill the same window, whose pages stay mapped.
        const auto drop =
            static_cast<std::size_t>(std::min<std::uint64_t>(keepFrom - offset_, size_));
        std::memmove(buffer_.data(), buffer_.data() + drop, size_ - drop);
        size_ -= drop;
        offset_ += drop;
        if (size_ <= kFirstRead / 2) {
            more = kFirstRead - size_;
        }
    }
    // A byte never stands further into the buffer than into the file, and
    // the buffer holds no more than the room set aside.
    const std::uint64_t left = fileSize_ - offset_;
    const auto until =
        static_cast<std::size_t>(std::min<std::uint64_t>({left, buffer_.capacity(), size_ + more}));
    if (until <= size_) {
        FileProblem tooLarge;
        tooLarge.kind = FileProblem::Kind::TooLarge;
        tooLarge.error = kFileTooLarge;
        Fail(tooLarge);  // the bytes to keep fill all the room there is
        return false;
    }
    if (!buffer_.Use(until)) {
        FileProblem noMemory;
        noMemory.kind = FileProblem::Kind::System;
        noMemory.error = kNoMemory;
        Fail(noMemory);
        return false;
    }
    if (until - size_ >= kPrefaultFrom) {
        buffer_.Prefault(size_, until);
    }
    while (size_ < until) {
        int error = 0;
        const long long n = ReadFrom(*location_, buffer_.data() + size_, until - size_, error);
        if (n < 0) {
            FileProblem failed;
            failed.kind = FileProblem::Kind::System;
            failed.error = error;
            Fail(failed);
            return false;
        }
        if (n == 0) {
            complete_ = true;  // the file shrank since it was opened
            return true;
        }
        size_ += static_cast<std::size_t>(n);
    }
    complete_ = offset_ + size_ == fileSize_;
    return true;
}

bool FileSnapshot::Conclude(const ReplaceOutcome& outcome) {
    problem_ = FileProblem();
    outdated_ = false;
    switch (outcome.kind) {
        case ReplaceOutcome::Kind::Done:
            return true;
        case ReplaceOutcome::Kind::Outdated:
            outdated_ = true;
            problem_.kind = FileProblem::Kind::Changing;
            problem_.error = kKeptChanging;
            return false;
        case ReplaceOutcome::Kind::Failed:
            break;
    }
    problem_.kind = FileProblem::Kind::System;
    problem_.error = outcome.error != 0 ? outcome.error : kUnknownFailure;
    problem_.missing = IsMissingError(problem_.error);
    problem_.damaged = outcome.damaged;
    return false;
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
