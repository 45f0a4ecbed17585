// The conversion's rules: its shape, and how each split divides, takes its
// remainder and shares its threads. What depends on the count of digits
// only; the plan (decimal/plan.h) and the cost (decimal/cost.h) both follow
// them.
#pragma once

#include <algorithm>
#include <cstddef>

// At least the limbs of a number of `digits` digits, and at most one more.
double limbs_of_digits(std::size_t digits);

// Whether a number of `digits` digits, converted on `threads` threads, is
// surely GMP's alone, below the threshold from which it is split.
bool converted_by_gmp_alone(std::size_t digits, unsigned threads);

// Whether one of `limbs` limbs is.
bool converted_by_gmp_alone(long limbs, unsigned threads);

// How a node's threads are shared by its halves: the high half goes to the
// pool with `high`, the low half stays on the node's thread with `low`.
struct SplitThreads {
    unsigned high;
    unsigned low;
};
inline SplitThreads split_threads(unsigned threads)
{
    return {std::max(1U, threads / 2), threads - threads / 2};
}

// Whether a split by 10^half_digits divides by multiplying with a reciprocal
// rather than by GMP's division.
bool divides_by_reciprocal(std::size_t half_digits);

// Whether it does so in two steps of half the quotient's bits, with a
// reciprocal of half the bits: the top split only, where it spares the plan
// the Newton step of its largest level.
bool divides_in_two_steps(std::size_t half_digits, bool top);

// Whether a conversion whose top level splits by 10^top_half_digits takes
// the remainders of its one-thread splits modulo 2^M - 1 (the transform's
// cyclic products, at about half a whole product's cost, where it takes
// them; whole products otherwise): from modular_remainder_threshold_limbs,
// set end to end.
bool modular_remainders(std::size_t top_half_digits);

// Whether a split whose low half has `low_threads` threads, in a conversion
// that takes them so (`modular`), is counted as taking its remainder modulo
// 2^M - 1 on one thread rather than as a whole product on those threads.
// On several, the split takes it modulo 2^M - 1 where the transform would
// take the whole product on them (exact_remainder); the cost counts that as
// whole.
inline bool remainder_modulo(bool modular, unsigned low_threads)
{
    return modular && low_threads < 2;
}

// Whether a split's products by its level's reciprocal and 5^h take their
// kept transforms (engine/arithmetic/shared_factor.h), where the transform takes
// them: on one thread, below the top. The top level has one node: its
// transforms would serve one split and be held through the whole
// conversion below it.
inline bool keeps_transforms(bool top, unsigned threads)
{
    return !top && threads == 1;
}

// The count of levels and the digits of a piece for numbers of at most
// `digits` digits.
std::size_t levels_for(std::size_t digits);
std::size_t piece_digits_for(std::size_t digits, std::size_t levels);
