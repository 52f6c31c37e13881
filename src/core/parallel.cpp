/*
 * Counts the processors this process may use and splits a stage's work into numbered parts across
 * threads. Part 0, and any part whose thread fails to start, runs on the calling thread.
 */
#include "core/parallel.h"

#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace aurelith {

unsigned parallelParts() {
    cpu_set_t set;
    // The affinity mask counts only the processors this process may run on, which can be fewer
    // than the machine has.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

void runParallel(unsigned parts, const std::function<void(unsigned part)>& work) {
    std::vector<std::thread> threads;
    std::vector<unsigned> unstarted;
    for (unsigned part = 1; part < parts; ++part) {
        try {
            threads.emplace_back(work, part);
        } catch (const std::system_error&) {
            unstarted.push_back(part);
        }
    }
    if (parts > 0) {
        work(0);
    }
    // These run one after another, after part 0.
    for (unsigned part : unstarted) {
        work(part);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

} // namespace aurelith
