/*
 * Finds the first occurrence of a byte, at or after a start offset, whose next byte is marked in a
 * 256-entry table. Both searches put each candidate to the same follower test, so they give the
 * same answer. On x86 with GCC or Clang the processor decides at run time which one serves;
 * elsewhere it is the memchr one.
 */
#include "text/ByteSearch.h"

#include <cstdint>
#include <cstring>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define PROTOREG_BYTESEARCH_AVX2 1
#include <immintrin.h>
#endif

namespace protoreg::text {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// An occurrence at the very end of the text counts, having no follower to test. The cast keeps
// bytes from 0x80 up from becoming negative indexes where char is signed.
bool Wanted(std::string_view text, std::size_t pos, const bool (&followers)[256]) {
    return pos + 1 == text.size() || followers[static_cast<unsigned char>(text[pos + 1])];
}

// The plain search, for what the block search leaves and where blocks cannot
// be tested: memchr for each occurrence.
std::size_t FindWithMemchr(std::string_view text, std::size_t from, char byte,
                           const bool (&followers)[256]) {
    while (from < text.size()) {
        const void* found = std::memchr(text.data() + from, byte, text.size() - from);
        if (found == nullptr) {
            return npos;
        }
        const auto pos = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        if (Wanted(text, pos, followers)) {
            return pos;
        }
        from = pos + 1;
    }
    return npos;
}

#ifdef PROTOREG_BYTESEARCH_AVX2

// 64 bytes a step: two 32-byte compares give a mask of the occurrences,
// and only those are looked at one by one. The loads stay inside the text.
__attribute__((target("avx2"))) std::size_t FindInBlocks(std::string_view text, std::size_t from,
                                                         char byte, const bool (&followers)[256]) {
    const __m256i wanted = _mm256_set1_epi8(byte);
    const char* const data = text.data();
    std::size_t block = from;
    for (; block + 64 <= text.size(); block += 64) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + block));
        const __m256i high =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + block + 32));
        // Bit i stands for data[block + i]. Without the uint32_t casts a match at byte 31 would
        // make the int negative, and widening would set all the upper bits.
        std::uint64_t mask =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted))) |
            static_cast<std::uint64_t>(
                static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted))))
                << 32;
        while (mask != 0) {
            const std::size_t pos = block + static_cast<std::size_t>(__builtin_ctzll(mask));
            if (Wanted(text, pos, followers)) {
                return pos;
            }
            // Clears the lowest set bit: 1010 becomes 1000.
            mask &= mask - 1;
        }
    }
    // Fewer than 64 bytes remain: of 100 searched from 0, those from 64 on.
    return FindWithMemchr(text, block, byte, followers);
}

using Search = std::size_t (*)(std::string_view, std::size_t, char, const bool (&)[256]);

Search ChooseSearch() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? FindInBlocks : FindWithMemchr;
}

#endif

}  // namespace

std::size_t FindByteFollowedBy(std::string_view text, std::size_t from, char byte,
                               const bool (&followers)[256]) {
#ifdef PROTOREG_BYTESEARCH_AVX2
    // Chosen once, on the first call.
    static const Search search = ChooseSearch();
    return search(text, from, byte, followers);
#else
    return FindWithMemchr(text, from, byte, followers);
#endif
}

}  // namespace protoreg::text
