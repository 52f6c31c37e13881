/*
 * Logs an internal fault as an "<ERROR> " line and sets bit 0 of the job's error word.
 */
#include "core/internal_fault.h"

#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace aurelith {

void reportInternalFault(std::atomic<std::int32_t>& error, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 511 characters.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logLine(std::string("<ERROR> ") + text);
    error |= 0x0001;
}

} // namespace aurelith
