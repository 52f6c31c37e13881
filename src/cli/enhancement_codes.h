#pragma once
// How the commands that take enhancement codes read them and word their refusals, so that convert and
// response accept the same codes with the same messages.

#include <cstdint>
#include <optional>
#include <string>

namespace aurelith {

/// The flag of the enhancement code names in any letter case; nothing when the catalogue has no such code.
std::optional<std::uint64_t> enhancementFlagOfCode(const std::string& code);

/// The usage error for a code that names no enhancement.
std::string unknownCodeMessage(const std::string& code);

/// The usage error when enhancement 2 (flag2) may not follow enhancement 1 (flag1); nothing when it may.
std::optional<std::string> enhancement2Refusal(std::uint64_t flag1, std::uint64_t flag2);

/// The enhancement's title, or its flag as a number when the catalogue has none.
std::string enhancementTitleOf(std::uint64_t flag);

} // namespace aurelith
