/*
 * Writes a disk-space shortfall as a sentence. The unit is chosen from the needed size alone, and
 * decimals are added until the two sizes read differently.
 */
#include "core/space_text.h"

#include <cstdio>
#include <cstring>

namespace aurelith {

std::string spaceShortfallText(std::uint64_t needed, std::uint64_t available) {
    struct Unit {
        double size;
        const char* name;
    };
    constexpr Unit kUnits[] = {{1e12, "TB"}, {1e9, "GB"}, {1e6, "MB"}, {1e3, "kB"}};
    Unit unit{1.0, "bytes"};
    // Takes the largest unit that needed reaches; available is shown in the same unit, even when
    // it is far smaller.
    for (const Unit& u : kUnits) {
        if (static_cast<double>(needed) >= u.size) {
            unit = u;
            break;
        }
    }
    char text[96];
    // A need under 1000 bytes prints both sizes as exact integers.
    if (unit.size == 1.0) {
        std::snprintf(text, sizeof text, "Needs %llu bytes, %llu bytes free.",
                      static_cast<unsigned long long>(needed), static_cast<unsigned long long>(available));
        return text;
    }
    // More decimals where one would show the two sizes alike.
    for (int decimals = 1; decimals <= 3; ++decimals) {
        char need[32];
        char have[32];
        // With needed 1,234,567,890 and available 1,190,000,000, one decimal gives "1.2" for both,
        // and two decimals give "1.23" and "1.19".
        std::snprintf(need, sizeof need, "%.*f", decimals, static_cast<double>(needed) / unit.size);
        std::snprintf(have, sizeof have, "%.*f", decimals, static_cast<double>(available) / unit.size);
        std::snprintf(text, sizeof text, "Needs %s %s, %s %s free.", need, unit.name, have, unit.name);
        if (std::strcmp(need, have) != 0) {
            break;
        }
    }
    // After three decimals the last text is returned, even if the two sizes still read alike.
    return text;
}

} // namespace aurelith
