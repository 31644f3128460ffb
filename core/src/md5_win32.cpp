/*
 * Computes MD5 through CNG, with the provider and hash handles kept in State. A null hash handle
 * marks a failed set-up: update then skips its input and hex_digest returns an empty string.
 */
#include "core/src/md5.h"

#include <algorithm>
#include <windows.h>
// After windows.h: bcrypt.h uses its types without including it.
#include <bcrypt.h>

namespace velkyn::core {

// Windows' own hashing (CNG): no OpenSSL to ship with the program.
struct Md5::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The hash goes before the provider it was created from.
    ~State() {
        if (hash != nullptr) {
            BCryptDestroyHash(hash);
        }
        if (algorithm != nullptr) {
            BCryptCloseAlgorithmProvider(algorithm, 0);
        }
    }
};

Md5::Md5() : m_state(std::make_unique<State>()) {
    // A negative NTSTATUS means failure; the hash handle then stays null.
    if (BCryptOpenAlgorithmProvider(&m_state->algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0) >= 0) {
        BCryptCreateHash(m_state->algorithm, &m_state->hash, nullptr, 0, nullptr, 0, 0);
    }
}

Md5::~Md5() = default;

void Md5::update(std::string_view block) {
    // BCryptHashData takes at most 4 GiB at a time.
    while (m_state->hash != nullptr && !block.empty()) {
        // Pieces of at most 1 GiB keep the length within a ULONG: 2.5 GiB goes in as 1, 1 and 0.5.
        const auto length = static_cast<ULONG>(std::min<std::size_t>(block.size(), 1U << 30));
        BCryptHashData(m_state->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(block.data())), length, 0);
        block.remove_prefix(length);
    }
}

std::string Md5::hex_digest() {
    unsigned char digest[16] = {};
    // An empty result can only mean failure, since a finished digest gives 32 characters.
    if (m_state->hash == nullptr || BCryptFinishHash(m_state->hash, digest, sizeof digest, 0) < 0) {
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(sizeof digest * 2);
    for (const unsigned char byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

std::string md5_hex(std::string_view data) {
    Md5 md5;
    md5.update(data);
    return md5.hex_digest();
}

} // namespace velkyn::core
