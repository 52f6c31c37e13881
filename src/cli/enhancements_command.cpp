/*
 * Prints the catalogue as a table: each enhancement's code, title, group and the codes of the
 * enhancements 2 allowed after it.
 */
#include "app/catalogue_rules.h"
#include "cli/commands.h"

#include <cstdio>

namespace aurelith {

int runEnhancements(const std::vector<std::string>& args) {
    if (!args.empty()) {
        return usageError("enhancements takes no arguments");
    }
    std::printf("%-6s %-54s %5s  %s\n", "CODE", "TITLE", "GROUP", "ENHANCEMENTS 2 ALLOWED");
    for (const Enhancement& e : kCatalogue) {
        std::string allowed;
        // kFlagNone's bits are cleared from the mask before matching entries against it.
        const std::uint64_t mask = enhancements2After(e.flag) & ~kFlagNone;
        for (const Enhancement& next : kCatalogue) {
            if ((mask & next.flag) != 0) {
                allowed += (allowed.empty() ? "" : " ") + std::string(next.code);
            }
        }
        // The precision arguments bound each string_view, which need not end in a null; an empty
        // list prints "-".
        std::printf("%-6.*s %-54.*s %5u  %s\n", static_cast<int>(e.code.size()), e.code.data(),
                    static_cast<int>(e.title.size()), e.title.data(), e.group,
                    allowed.empty() ? "-" : allowed.c_str());
    }
    return kExitSuccess;
}

} // namespace aurelith
