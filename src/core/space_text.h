#pragma once
// Sizes of disk space in words, for the reasons a row gives when a folder cannot take what it needs.

#include <cstdint>
#include <string>

namespace aurelith {

/// "Needs 1.2 GB, 0.4 GB free.": both sizes in the unit that suits the need (powers of 1000, one decimal).
std::string spaceShortfallText(std::uint64_t needed, std::uint64_t available);

} // namespace aurelith
