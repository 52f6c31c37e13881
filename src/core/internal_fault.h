#pragma once
// Internal consistency failures: situations ordinary input never reaches. They are logged and recorded
// as the "unknown error" bit of the job's error word; the program never stops for them.

#include <atomic>
#include <cstdint>

namespace aurelith {

/// Logs the formatted message as an error line and sets bit 0 of the error word.
void reportInternalFault(std::atomic<std::int32_t>& error, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

} // namespace aurelith
