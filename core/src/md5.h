// MD5 digests as lower-case hexadecimal text, for archive checks and change detection (not security).
// Pure functions and a value type: safe on any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace velkyn::core {

// Feeds data block by block, for files too large to hold.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void update(std::string_view block);
    // The digest of everything fed so far; the object is spent afterwards.
    std::string hex_digest();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

std::string md5_hex(std::string_view data);

} // namespace velkyn::core
