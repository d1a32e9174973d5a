// SHA-256 by the system's cryptography (CNG, bcrypt.dll).
// clang-format off
// windows.h first: bcrypt.h needs what it declares.
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "Digest.h"

namespace protoreg::tool {

namespace {

[[noreturn]] void Failed() {
    throw std::runtime_error("the SHA-256 digest failed");
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
    constexpr ULONG kSize = 32;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        Failed();
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    UCHAR digest[kSize];
    bool done = BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    for (std::string_view rest = bytes; done && !rest.empty();) {
        const auto piece = static_cast<ULONG>(
            std::min<std::size_t>(rest.size(), std::numeric_limits<ULONG>::max()));
        done = BCRYPT_SUCCESS(BCryptHashData(
            hash, reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data())), piece, 0));
        rest.remove_prefix(piece);
    }
    done = done && BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, kSize, 0));
    if (hash != nullptr) {
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!done) {
        Failed();
    }
    return HexOf(std::string_view(reinterpret_cast<const char*>(digest), kSize));
}

}  // namespace protoreg::tool
