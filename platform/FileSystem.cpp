#include "platform/FileSystem.h"

#include <algorithm>

namespace protoreg::platform {

std::uint64_t SizeOf(const Pieces& pieces) {
    std::uint64_t size = 0;
    for (const std::string_view piece : pieces) {
        size += piece.size();
    }
    return size;
}

bool ForEachSlice(const Pieces& pieces, std::uint64_t from, std::uint64_t to,
                  const std::function<bool(std::uint64_t, std::string_view)>& write) {
    std::uint64_t offset = 0;
    for (const std::string_view piece : pieces) {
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

}  // namespace protoreg::platform
