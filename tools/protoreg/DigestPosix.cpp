// SHA-256 by OpenSSL's libcrypto.
#include <openssl/evp.h>

#include <stdexcept>

#include "Digest.h"

namespace protoreg::tool {

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("the SHA-256 digest failed");
    }
    return HexOf(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace protoreg::tool
