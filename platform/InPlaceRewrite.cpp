#include "platform/InPlaceRewrite.h"

#include <algorithm>
#include <cstddef>

namespace protoreg::platform {

namespace {

// How many bytes at the start of the concatenated `pieces` (all in memory)
// equal those of `old`.
std::uint64_t CommonPrefix(const Pieces& pieces, std::string_view old) {
    std::uint64_t common = 0;
    for (const Piece& piece : pieces) {
        const std::string_view rest = old.substr(static_cast<std::size_t>(common));
        const std::size_t length = std::min(rest.size(), piece.bytes.size());
        const auto differs =
            std::mismatch(piece.bytes.begin(), piece.bytes.begin() + length, rest.begin());
        common += static_cast<std::uint64_t>(differs.first - piece.bytes.begin());
        if (differs.first != piece.bytes.end()) {
            break;
        }
    }
    return common;
}

// How many bytes at the end of the concatenated `pieces` equal those of
// `old`, not counting the first `prefix` bytes of either.
std::uint64_t CommonSuffix(const Pieces& pieces, std::string_view old, std::uint64_t prefix) {
    std::uint64_t common = 0;
    const std::uint64_t most = std::min<std::uint64_t>(SizeOf(pieces), old.size()) - prefix;
    for (auto piece = pieces.rbegin(); piece != pieces.rend() && common < most; ++piece) {
        const std::string_view bytes = piece->bytes;
        const std::size_t length =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), most - common));
        const std::string_view before =
            old.substr(0, old.size() - static_cast<std::size_t>(common));
        const auto differs = std::mismatch(
            bytes.rbegin(), bytes.rbegin() + static_cast<std::ptrdiff_t>(length), before.rbegin());
        common += static_cast<std::uint64_t>(differs.first - bytes.rbegin());
        if (differs.first != bytes.rbegin() + static_cast<std::ptrdiff_t>(length) ||
            length < bytes.size()) {
            break;
        }
    }
    return common;
}

}  // namespace

Rewrite RewriteInPlace(InPlaceFile& file, std::string_view old, const Pieces& pieces, int& error) {
    const std::uint64_t oldSize = old.size();
    const std::uint64_t size = SizeOf(pieces);
    const std::uint64_t from = CommonPrefix(pieces, old);
    // A file that keeps its length keeps its last bytes too where they are.
    const std::uint64_t to = size == oldSize ? size - CommonSuffix(pieces, old, from) : size;
    if (from >= to && size == oldSize) {
        return Rewrite::Done;  // nothing differs
    }
    const auto writeAt = [&file](std::uint64_t offset, std::string_view part) {
        return file.WriteAt(offset, part);
    };
    const auto failed = [&file, &error] {
        error = file.LastError();
        return Rewrite::Failed;
    };
    error = file.CheckRoom(size, to > from ? to - from : 0);
    if (error != 0) {
        return Rewrite::Failed;
    }
    // The bytes beyond the old end that are written ahead of the rest, where
    // the space cannot be claimed first.
    std::uint64_t writtenAhead = oldSize;
    switch (file.Reserve(size)) {
        case InPlaceFile::Reserved::Yes:
            break;
        case InPlaceFile::Reserved::Failed: {
            // Space claimed beyond the end before the failure is given back.
            const Rewrite result = failed();
            static_cast<void>(file.TruncateTo(oldSize));
            return result;
        }
        case InPlaceFile::Reserved::Unsupported:
            if (size > oldSize) {
                if (!ForEachSlice(pieces, std::max(oldSize, from), to, writeAt) || !file.Flush()) {
                    const Rewrite result = failed();
                    static_cast<void>(file.TruncateTo(oldSize));
                    return result;
                }
                writtenAhead = to;
            }
            break;
    }
    const std::uint64_t rest = writtenAhead > oldSize ? oldSize : to;
    if (ForEachSlice(pieces, from, std::max(from, rest), writeAt) && file.Flush() &&
        (size >= oldSize || (file.TruncateTo(size) && file.Flush()))) {
        return Rewrite::Done;
    }
    // Put back what the old file held where the new bytes went, and its
    // length; the first failure is the one to tell.
    const Rewrite result = failed();
    // A file that was cut short has lost its end too.
    const std::uint64_t changedTo = size < oldSize ? oldSize : std::min(oldSize, to);
    const bool restored =
        (from >= changedTo ||
         file.WriteAt(from, old.substr(static_cast<std::size_t>(from),
                                       static_cast<std::size_t>(changedTo - from)))) &&
        file.TruncateTo(oldSize) && file.Flush();
    return restored ? result : Rewrite::Damaged;
}

}  // namespace protoreg::platform
