#pragma once
// How preference values are written as strings and read back: switches as "YES"/"NO", whole numbers in
// decimal, real numbers with six decimals. Independent of the user's locale, so that a file written under
// one locale reads the same under another.

#include <cstdint>
#include <string>
#include <string_view>

namespace aurelith {

/// True only for the stored string "YES".
bool preferenceBool(std::string_view stored);

/// The decimal integer at the start of the string (after blanks and a sign); 0 when there is none.
std::int64_t preferenceInteger(std::string_view stored);

/// The real number at the start of the string (after blanks and a sign); 0 when there is none.
double preferenceReal(std::string_view stored);

/// "YES" or "NO".
std::string formatSwitch(bool value);

/// The decimal digits of value.
std::string formatUnsigned(std::uint64_t value);

/// The value with six decimals and a point, as "%f" writes it in the C locale.
std::string formatReal(double value);

} // namespace aurelith
