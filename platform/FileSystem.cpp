#include "platform/FileSystem.h"

#include <algorithm>

namespace protoreg::platform {

bool CopiesOldFile(const Pieces& pieces) {
    return std::any_of(pieces.begin(), pieces.end(),
                       [](const Piece& piece) { return piece.fromOldFile; });
}

std::optional<Pieces> InMemory(const Pieces& pieces, std::string_view old) {
    Pieces result;
    result.reserve(pieces.size());
    for (const Piece& piece : pieces) {
        if (!piece.fromOldFile) {
            result.push_back(piece);
            continue;
        }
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

void FileSnapshot::StartReading(std::uint64_t capacity) {
    capacity_ = static_cast<std::size_t>(capacity);
    buffer_.reset(capacity_ > 0 ? new char[capacity_] : nullptr);
    size_ = 0;
    offset_ = 0;
    complete_ = capacity_ == 0;
    status_ = ReadStatus::Ok;
    ReadMore();
}

void FileSnapshot::Fail() {
    status_ = ReadStatus::Unreadable;
    buffer_.reset();
    capacity_ = 0;
    size_ = 0;
    offset_ = 0;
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
