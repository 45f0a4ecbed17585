// The linear-time steps between the products of the conversion's top splits
// (shifts, low bits, sums and differences of numbers of millions of limbs),
// spread over the pool's threads. On one thread they held up the first
// split of the largest terms while the other threads waited.
#pragma once

#include <gmpxx.h>

#include "engine/base/tuning.h"

// A step is cut into pieces, one for each of up to `threads` threads, of at
// least linear_piece_limbs each: below that GMP's own step on the calling
// thread costs less than queueing a piece.

// How many pieces a step over `limbs` limbs is cut into on `threads`
// threads, at least 1.
std::size_t limb_pieces(std::size_t limbs, unsigned threads);

// For x, a, b >= 0, on up to `threads` threads; r may be x, a or b.
// r = x 2^bits.
void shift_left(mpz_class& r, const mpz_class& x, mp_bitcnt_t bits, unsigned threads);
// r = floor(x / 2^bits).
void shift_right(mpz_class& r, const mpz_class& x, mp_bitcnt_t bits, unsigned threads);
// r = x mod 2^bits.
void low_bits(mpz_class& r, const mpz_class& x, mp_bitcnt_t bits, unsigned threads);
// r = a + b.
void add(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads);
// r = a - b, of either sign.
void subtract(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads);
// r = 2^bits - 1 - x, for 0 <= x < 2^bits: x's bits below `bits` flipped.
void complement(mpz_class& r, const mpz_class& x, mp_bitcnt_t bits, unsigned threads);
