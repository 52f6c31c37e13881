#pragma once
// Relative priority of worker threads: passes wait at a lowered priority and a conversion that holds its
// lock returns to normal.

namespace aurelith {

/// Sets the calling thread's priority on a 0 to 1 scale (1 normal, 0.5 lowered); failures are ignored.
void setCurrentThreadPriority(double priority);

} // namespace aurelith
