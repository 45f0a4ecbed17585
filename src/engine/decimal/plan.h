// The shape of a conversion to decimal and its plan. The text is one buffer
// of a width that is a whole number of pieces, piece_digits * 2^K, so that
// the tree is balanced: a node of level l stands for exactly
// piece_digits * 2^l digits, zero-padded, at a fixed place in the buffer.
// Splitting it by P = 10^(piece_digits * 2^(l-1)) gives its high and low
// halves. The plan is what the splits need and what depends only on the
// count of digits: the powers of every level and their reciprocals.
#pragma once

#include "engine/arithmetic/shared_factor.h"
#include "engine/decimal/cost.h"
#include "engine/decimal/rules.h"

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
    DecimalSteps steps; // what each step adds to the meter
    std::size_t width() const { return piece_digits << levels.size(); }
};

// Makes the powers of every level and the reciprocals of those that divide
// by one, on up to plan.threads threads of the pool.
void make_powers(Plan& plan);

// A level of its own for 10^half_digits, its reciprocal made by one division
// when `by_reciprocal` whatever the threshold, its one-thread remainders
// modular (modulo 2^M - 1 where the transform takes them): for measuring
// one split against another (bench/tune).
void make_lone_level(Level& level, std::size_t half_digits, bool by_reciprocal);
