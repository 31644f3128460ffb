/*
 * Turns a size tag's argument into points. The argument loses its quotes and white space, is read
 * digit by digit as a checked integer, becomes a level and is looked up in a fixed table.
 * Malformed or too large numbers give nothing, whereas a valid number outside the table is
 * clamped.
 */
#include "bbcode-render/src/style.h"

#include "bbcode/src/lib.h"

#include <array>
#include <cstdint>

namespace velkyn::bbcode_render {

float size_for_level(long long level) {
    static constexpr std::array<float, 7> points{10.0f, 12.0f, 14.0f, 16.0f, 18.0f, 22.0f, 28.0f};
    if (level < 1) {
        level = 1;
    } else if (level > 7) {
        level = 7;
    }
    return points[static_cast<std::size_t>(level - 1)];
}

std::optional<float> parse_size(std::string_view argument) {
    // Trimmed again because white space inside the quotes survives argument_value.
    std::string_view v = bbcode::trim_whitespace(bbcode::argument_value(argument));
    if (v.empty()) {
        return std::nullopt;
    }
    int relative = 0; // +1 after "+", -1 after "-"
    if (v.front() == '+' || v.front() == '-') {
        relative = v.front() == '+' ? 1 : -1;
        v.remove_prefix(1);
    }
    // A signed 32-bit decimal integer, itself allowed one sign of its own ("+-3" means 4 + -3).
    std::string_view digits = v;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however many digits
        // follow.
        if (magnitude > 2147483648ULL) {
            return std::nullopt;
        }
    }
    if (!negative && magnitude > 2147483647ULL) {
        return std::nullopt;
    }
    const long long number =
        negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    // "+2" gives 4 + 2 = 6, so 22 points; "--3" gives 4 + 3 = 7, so 28 points.
    const long long level = relative == 0 ? number : 4 + relative * number;
    return size_for_level(level);
}

} // namespace velkyn::bbcode_render
