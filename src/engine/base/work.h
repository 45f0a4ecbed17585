// The engine's cost model and its meter of work done, which the progress
// line reads. A unit is about the wall time of a small step of a
// one-thread multiplication, so the share done moves at an even pace
// whatever the parallelism of the part that is running.
#pragma once

#include <cstdint>

#include "engine/base/tuning.h"

// Work of one multiplication of operands of `limbs` limbs on one thread.
double multiply_work(double limbs);

// What work of `one_thread` units costs in wall time when it runs with a
// budget of `budget` of `threads` threads, side by side with the others'
// budgets: threads / budget such runs at once, each gaining about
// budget^parallel_gain_exponent from the products' threads. One product alone
// gains a little more, but the products of a node overlap and wait on each
// other, and the exponent is set by what keeps the progress line's share
// near the real one (bench/progress_accuracy.py).
double parallel_work(double one_thread, unsigned budget, unsigned threads);

// Adds to the meter; safe from any thread.
void add_work(double units);

// One long step of the calling thread (a single library call) whose work is
// added when it ends; meanwhile the progress line advances through it by
// time. One at a time.
class OpaqueWork {
public:
    explicit OpaqueWork(double units);
    OpaqueWork(const OpaqueWork&) = delete;
    OpaqueWork& operator=(const OpaqueWork&) = delete;
    ~OpaqueWork();

private:
    double units_;
};

struct WorkSnapshot {
    double done = 0;           // units added since the process began; only grows
    double opaque_units = 0;   // of the long step under way, 0 when none
    double opaque_seconds = 0; // how long it has run
};
WorkSnapshot work_snapshot();

// The share of `total` units done since the meter stood at `start`, after
// `seconds`: a long step under way counts by its time, at the pace of the
// work before it (or of a unit in seconds_per_unit when there was none),
// but never past its own units. 0 to 1.
double share_done(double start, double total, double seconds);
