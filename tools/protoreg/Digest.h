// The SHA-256 digest of bytes, for telling whether a file still holds what
// an edit left in it; and hexadecimal text of bytes, for the bytes that a
// journal line must keep exactly.
#ifndef PROTOREG_TOOLS_PROTOREG_DIGEST_H
#define PROTOREG_TOOLS_PROTOREG_DIGEST_H

#include <optional>
#include <string>
#include <string_view>

namespace protoreg::tool {

// The SHA-256 digest of `bytes`, as 64 lowercase hexadecimal digits. Throws
// std::runtime_error where the system's digest fails.
std::string Sha256Hex(std::string_view bytes);

// `bytes` as lowercase hexadecimal digits, two a byte; and back (nothing for
// text that is not such digits).
std::string HexOf(std::string_view bytes);
std::optional<std::string> BytesOfHex(std::string_view hex);

}  // namespace protoreg::tool

#endif  // PROTOREG_TOOLS_PROTOREG_DIGEST_H
