#pragma once
// Seeded pseudo-random numbers for the catalogue generator: the same seed gives the same sequence on
// every platform and library version (integer arithmetic only, no std distributions). Not thread-safe.

#include <cstdint>
#include <string_view>
#include <vector>

namespace velkyn::standin {

// splitmix64 step; also used to derive independent streams from (seed, index).
inline std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// FNV-1a, for deriving seeds from texts (request bodies, names).
inline std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

// xoshiro256** seeded through splitmix64.
class Rng {
public:
    explicit Rng(std::uint64_t seed) {
        std::uint64_t sm = seed;
        for (auto& word : m_state)
            word = splitmix64(sm);
    }

    // An independent stream for sub-task `stream` (an add-on index, a category...), so that adding
    // draws to one add-on never shifts the values of the others.
    static Rng stream(std::uint64_t seed, std::uint64_t stream) {
        std::uint64_t sm = seed ^ (stream * 0xD1B54A32D192ED03ull);
        return Rng(splitmix64(sm) ^ stream);
    }

    std::uint64_t next() {
        const std::uint64_t result = rotl(m_state[1] * 5, 7) * 9;
        const std::uint64_t t = m_state[1] << 17;
        m_state[2] ^= m_state[0];
        m_state[3] ^= m_state[1];
        m_state[1] ^= m_state[2];
        m_state[0] ^= m_state[3];
        m_state[2] ^= t;
        m_state[3] = rotl(m_state[3], 45);
        return result;
    }

    // Uniform in [0, n); n == 0 gives 0. Lemire's multiply-and-reject, so no modulo bias.
    std::uint64_t below(std::uint64_t n) {
        if (n == 0)
            return 0;
        unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
        auto low = static_cast<std::uint64_t>(m);
        if (low < n) {
            const std::uint64_t threshold = (0 - n) % n;
            while (low < threshold) {
                m = static_cast<unsigned __int128>(next()) * n;
                low = static_cast<std::uint64_t>(m);
            }
        }
        return static_cast<std::uint64_t>(m >> 64);
    }

    // Uniform in [lo, hi], inclusive.
    std::int64_t between(std::int64_t lo, std::int64_t hi) {
        if (hi <= lo)
            return lo;
        return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo) + 1));
    }

    // True with probability percent/100.
    bool chance(unsigned percent) { return below(100) < percent; }
    // True with probability permille/1000.
    bool chance_permille(unsigned permille) { return below(1000) < permille; }

    template <class T> const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }
    template <class T, std::size_t N> const T& pick(const T (&items)[N]) { return items[below(N)]; }

    // A heavy-tailed count: roughly log-uniform between 0 and 10^max_digits, integer math only.
    std::uint64_t heavy_tail(unsigned max_digits) {
        const auto digits = below(max_digits + 1);
        std::uint64_t limit = 1;
        for (std::uint64_t i = 0; i < digits; ++i)
            limit *= 10;
        return below(limit);
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t m_state[4];
};

} // namespace velkyn::standin
