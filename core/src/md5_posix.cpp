/*
 * Computes MD5 through OpenSSL's EVP interface: the constructor starts a digest context, update
 * feeds it, and hex_digest finishes it and spells the bytes as text.
 */
#include "core/src/md5.h"

#include <openssl/evp.h>

namespace velkyn::core {

struct Md5::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Md5::Md5() : m_state(std::make_unique<State>()) {
    EVP_DigestInit_ex(m_state->context, EVP_md5(), nullptr);
}

// Defined here because unique_ptr can destroy State only where that type is complete.
Md5::~Md5() = default;

void Md5::update(std::string_view block) {
    EVP_DigestUpdate(m_state->context, block.data(), block.size());
}

std::string Md5::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0xA3 becomes "a3".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

std::string md5_hex(std::string_view data) {
    Md5 md5;
    md5.update(data);
    return md5.hex_digest();
}

} // namespace velkyn::core
