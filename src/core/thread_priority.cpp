#include "core/thread_priority.h"

#include <algorithm>
#include <cmath>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace aurelith {

// Linux gives each thread its own nice value; 1.0 is the normal 0 and 0.0 the lowest, 19. Raising a
// lowered thread back needs privileges an ordinary user may lack; the thread then simply stays lower.
void setCurrentThreadPriority(double priority) {
    const double p = std::clamp(std::isfinite(priority) ? priority : 1.0, 0.0, 1.0);
    const int nice = static_cast<int>(std::lround((1.0 - p) * 19.0));
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, tid, nice);
}

} // namespace aurelith
