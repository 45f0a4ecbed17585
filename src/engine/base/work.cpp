/*
 * Prices multiplications in work units and keeps a process-wide meter of them, from which a
 * progress share is computed. Finished work goes straight into the counter. A long step instead
 * publishes its size and start time, and its destructor moves that size into the counter.
 */
#include "engine/base/work.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

namespace {

// The one meter of the process: every part of the engine adds to it, and
// passing it down would thread a parameter through all the arithmetic.
std::atomic<std::uint64_t> done{0};
std::atomic<std::uint64_t> opaque_units{0};
std::atomic<std::int64_t> opaque_start_ns{0};

std::int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr double nominal_units_per_second = 1 / seconds_per_unit;

std::uint64_t whole(double units)
{
    // Each amount is rounded by itself: 0.4 adds nothing, 0.5 adds 1, and a negative counts as 0.
    return static_cast<std::uint64_t>(std::llround(std::max(0.0, units)));
}

} // namespace

double multiply_work(double limbs)
{
    // The + 2 keeps the logarithm at 1 or more; 6 limbs cost 6 * 3 = 18.
    return limbs * std::log2(limbs + 2);
}

double parallel_work(double one_thread, unsigned budget, unsigned threads)
{
    const double own = std::max(1U, budget);
    // A budget of 2 of 8 threads makes 4 runs at once; a budget above `threads` still makes one.
    const double side_by_side = std::max(1.0, std::max(1U, threads) / own);
    return one_thread / (side_by_side * std::pow(own, parallel_gain_exponent));
}

void add_work(double units)
{
    done.fetch_add(whole(units), std::memory_order_relaxed);
}

OpaqueWork::OpaqueWork(double units) : units_(units)
{
    opaque_start_ns.store(now_ns(), std::memory_order_relaxed);
    opaque_units.store(whole(units), std::memory_order_relaxed);
}

OpaqueWork::~OpaqueWork()
{
    opaque_units.store(0, std::memory_order_relaxed);
    add_work(units_);
}

WorkSnapshot work_snapshot()
{
    WorkSnapshot snapshot;
    snapshot.opaque_units = static_cast<double>(opaque_units.load(std::memory_order_relaxed));
    snapshot.done = static_cast<double>(done.load(std::memory_order_relaxed));
    if (snapshot.opaque_units > 0) {
        snapshot.opaque_seconds =
            static_cast<double>(now_ns() - opaque_start_ns.load(std::memory_order_relaxed)) / 1e9;
    }
    return snapshot;
}

double share_done(double start, double total, double seconds)
{
    const WorkSnapshot snapshot = work_snapshot();
    double done = snapshot.done - start;
    if (snapshot.opaque_units > 0) {
        const double before = seconds - snapshot.opaque_seconds;
        // 200 units in the 4 s before the step give a pace of 50, so 1 s of it counts as 50 units.
        // The nominal pace stands in when too little came before to measure.
        const double pace = done > 0 && before > 0.05 ? done / before : nominal_units_per_second;
        done += std::min(snapshot.opaque_units, pace * snapshot.opaque_seconds);
    }
    return total > 0 ? std::clamp(done / total, 0.0, 1.0) : 0;
}
