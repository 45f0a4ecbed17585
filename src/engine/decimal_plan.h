// The shape of a conversion to decimal and its plan. The text is one buffer
// of a width that is a whole number of pieces, piece_digits * 2^K, so that
// the tree is balanced: a node of level l stands for exactly
// piece_digits * 2^l digits, zero-padded, at a fixed place in the buffer.
// Splitting it by P = 10^(piece_digits * 2^(l-1)) gives its high and low
// halves. The plan is what the splits need and what depends only on the
// count of digits: the powers of every level and their reciprocals.
#pragma once

#include "engine/shared_factor.h"

#include <gmpxx.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

// Extra bits of the reciprocals, so the error of each one, derived from the
// one below it, stays a few units instead of growing level by level.
inline constexpr mp_bitcnt_t guard_bits = 64;

// The bits of x >= 0; 0 for 0.
inline mp_bitcnt_t bit_length(const mpz_class& x)
{
    return mpz_sgn(x.get_mpz_t()) == 0 ? 0 : mpz_sizeinbase(x.get_mpz_t(), 2);
}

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
// kept transforms (engine/shared_factor.h), where the transform takes
// them: on one thread, below the top. The top level has one node: its
// transforms would serve one split and be held through the whole
// conversion below it.
inline bool keeps_transforms(bool top, unsigned threads)
{
    return !top && threads == 1;
}

// Splits the nodes of the level above it. Products and divisions by the
// power P = 10^h are by its odd part 5^h, a third smaller, and a shift.
struct Level {
    std::size_t half_digits = 0;   // digits of each half
    mpz_class odd_power;           // 5^half_digits
    mp_bitcnt_t power_bits = 0;    // L: P < 2^L
    mpz_class reciprocal;          // about 2^(L + k + guard_bits) / P, or 0: GMP divides
    mp_bitcnt_t quotient_bits = 0; // k: one step of the reciprocal gives quotients below 2^k
    bool top = false;              // one node, for keeps_transforms
    // Made by the first split that keeps_transforms lets multiply by them.
    mutable SharedTransform reciprocal_transform;
    mutable SharedTransform odd_power_transform; // cyclic, for exact remainders
    std::atomic<std::size_t> users{0};           // nodes still to split: the last one frees the power
    bool modular_remainders = false;             // the conversion's, for remainder_modulo
};

struct Plan {
    // The shape for numbers of at most `digits` digits, split on `threads`
    // threads: the fewest levels whose pieces are at most
    // decimal_piece_digits. The powers are still to make.
    Plan(std::size_t digits, unsigned threads);
    std::vector<Level> levels; // levels[l - 1] splits the nodes of level l
    std::size_t piece_digits;
    unsigned threads;
    std::size_t width() const { return piece_digits << levels.size(); }
};

// The count of levels and the digits of a piece for numbers of at most
// `digits` digits.
std::size_t levels_for(std::size_t digits);
std::size_t piece_digits_for(std::size_t digits, std::size_t levels);

// Makes the powers of every level and the reciprocals of those that divide
// by one, on up to plan.threads threads of the pool.
void make_powers(Plan& plan);

// A level of its own for 10^half_digits, its reciprocal made by one division
// when `by_reciprocal` whatever the threshold, its one-thread remainders
// modulo 2^N + 1: for measuring one split against another (bench/tune).
void make_lone_level(Level& level, std::size_t half_digits, bool by_reciprocal);
