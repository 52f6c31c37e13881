/*
 * Converts preference values with from_chars and to_chars, which ignore the locale. Reading takes
 * only the number at the start and ignores what follows: " +12abc" gives 12. Text that does not
 * start with a number, or that is out of range, reads as 0.
 */
#include "app/preference_format.h"

#include <array>
#include <charconv>
#include <cmath>

namespace aurelith {
namespace {

// Skips leading blanks and a plus sign, as a number typed by hand may carry them.
std::string_view numberStart(std::string_view text) {
    // Skips only space, tab and newline. A minus sign stays for from_chars to read.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    return text;
}

} // namespace

bool preferenceBool(std::string_view stored) {
    return stored == "YES";
}

std::int64_t preferenceInteger(std::string_view stored) {
    const std::string_view text = numberStart(stored);
    std::int64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() ? value : 0;
}

double preferenceReal(std::string_view stored) {
    const std::string_view text = numberStart(stored);
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // A result that is not finite, such as from "inf", reads as 0.
    return result.ec == std::errc() && std::isfinite(value) ? value : 0.0;
}

std::string formatSwitch(bool value) {
    return value ? "YES" : "NO";
}

std::string formatUnsigned(std::uint64_t value) {
    return std::to_string(value);
}

std::string formatReal(double value) {
    // The largest finite double takes 309 integer digits in fixed notation, plus sign, point and
    // six decimals, so 400 characters always suffice. For example 2.0 gives "2.000000".
    std::array<char, 400> text{};
    const auto result =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 6);
    return std::string(text.data(), result.ptr);
}

} // namespace aurelith
