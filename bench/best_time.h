// The in-process benchmarks' one timer.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

// The shortest of `runs` runs of `work`, in seconds: the least disturbed by a
// shared machine.
inline double best_seconds(const std::function<void()>& work, int runs)
{
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}
