/*
 * Shared lookups between enhancement codes, flags and titles, plus the wording of usage errors for
 * unknown codes and disallowed enhancement 2 choices, built on the catalogue's find and rule
 * functions.
 */
#include "cli/enhancement_codes.h"

#include "app/catalogue_rules.h"
#include "job/catalogue.h"

#include <algorithm>
#include <cctype>

namespace aurelith {

// The code is upper-cased before the lookup, so "abc" and "ABC" find the same entry.
std::optional<std::uint64_t> enhancementFlagOfCode(const std::string& code) {
    std::string upper = code;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const Enhancement* e = findEnhancementByCode(upper);
    return e != nullptr ? std::optional(e->flag) : std::nullopt;
}

std::string unknownCodeMessage(const std::string& code) {
    return "unknown enhancement code '" + code + "' ('aurelith-cli enhancements' lists them)";
}

std::optional<std::string> enhancement2Refusal(std::uint64_t flag1, std::uint64_t flag2) {
    // Allowed when any bit of flag2 lies both in kEnhancement2Flags and in what enhancements2After
    // permits after flag1.
    if ((enhancements2After(flag1) & kEnhancement2Flags & flag2) != 0) {
        return std::nullopt;
    }
    return enhancementTitleOf(flag2) + " is not supported downstream of " + enhancementTitleOf(flag1);
}

std::string enhancementTitleOf(std::uint64_t flag) {
    const Enhancement* e = findEnhancement(flag);
    // Falls back to the flag's decimal value when the catalogue has no entry for it.
    return e != nullptr ? std::string(e->title) : std::to_string(flag);
}

} // namespace aurelith
