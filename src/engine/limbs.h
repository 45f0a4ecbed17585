// The linear-time steps between the products of the conversion's top splits
// (shifts, low bits, sums and differences of numbers of millions of limbs),
// spread over the pool's threads. On one thread they took 0.5 s of the first
// split at position 2147483647, while FLINT's threads waited.
#pragma once

#include <gmpxx.h>

// Limbs from which a step is cut into pieces, one for each of up to
// `threads` threads, of at least this many limbs each: below it GMP's own
// step on the calling thread costs less than queueing a piece (2 MB, a
// fraction of a millisecond).
inline constexpr mp_size_t limbs_per_piece = mp_size_t{1} << 18;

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
