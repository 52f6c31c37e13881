#pragma once
// Whole-buffer stages split their frames between the processors: a conversion holds its pass lock, so the
// other processors would otherwise stay idle.

#include <functional>

namespace aurelith {

/// The number of processors this process may run on (at least 1).
unsigned parallelParts();

/// Runs work(0) ... work(parts - 1) at once, part 0 on the calling thread, and returns when all have
/// finished; a part whose thread cannot be started runs on the calling thread. work must not throw.
void runParallel(unsigned parts, const std::function<void(unsigned part)>& work);

} // namespace aurelith
