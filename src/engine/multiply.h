// Multiplication of big integers on several threads.
#pragma once

#include <gmpxx.h>

#include <cstddef>

// Limbs of the smaller operand from which FLINT's threaded FFT beats GMP's
// mpz_mul, and from which more threads help it, measured by bench/multiply.cpp
// on 15 CPUs (2026-12-22; squarings, GMP against FLINT on 2, 4, 8, 15 threads):
// 20000 limbs 3.4 ms against 3.4 on any count; 35000 limbs 7.2 against 3.9
// on 2; 100000 limbs 21 against 8.6 on 4 and 13 on 15; 500000 limbs 112
// against 41 on 8 and 37 on 15. Below each step more threads only cost.
// Products of n by 1.4n limbs, GMP against FLINT on 2 threads: 20000 limbs
// 6.8 ms against 6.5, 24000 8.4 against 7.9, 27000 9.9 against 8.3; with
// 24000 instead of 30000, 10^7 on 15 CPUs went from 0.53 to 0.49 of the
// reference's time (three sets of 11 runs).
inline constexpr long threaded_multiply_threshold_limbs = 24000;
inline constexpr long four_thread_multiply_limbs = 60000;
inline constexpr long eight_thread_multiply_limbs = 300000;
inline constexpr long all_thread_multiply_limbs = 800000;

// r = a * b, exactly. In a process with several usable CPUs and with both
// operands of at least threaded_multiply_threshold_limbs, FLINT's FFT on up
// to `threads` threads (the caller's and FLINT's own workers), as many as
// help at that size; otherwise GMP on the calling thread. On one thread too
// FLINT's FFT matches GMP's there and beats it above (2026-12-22, 2 MB
// pages, n by 0.7n limbs, FLINT against GMP: n = 25000 5.6 ms against 5.5,
// 100000 24 against 28, 800000 287 against 341), but a one-CPU process
// keeps to GMP and starts no thread.
// r may be a or b.
void multiply(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads);

// Products modulo F = 2^(64 m) + 1: a difference known to lie in [0, F) is
// its own residue, and that needs no whole product. On one thread FLINT's FFT
// modulo F takes 0.4 to 0.65 of the time of the whole product of an n-limb by
// a 0.7n-limb number, for m = 0.7n from 16000 to 520000 limbs (2026-12-22).

// The least m, at least `limbs`, that multiply_modulo takes.
std::size_t modulus_limbs(std::size_t limbs);

// r = x mod F, in [0, F), for x >= 0 and m from modulus_limbs.
void reduce_modulo(mpz_class& r, const mpz_class& x, std::size_t m);

// r = a b mod F, in [0, F), for a, b >= 0 and m from modulus_limbs, on the
// calling thread: FLINT's FFT modulo F, or GMP's whole product reduced when
// FLINT cannot be loaded. r may be a or b.
void multiply_modulo(mpz_class& r, const mpz_class& a, const mpz_class& b, std::size_t m);

// Loads FLINT and starts its threads now, if not done yet, for a caller that
// knows large products are coming; multiply() does it on its first large
// product otherwise (6 ms). Meanwhile other threads' multiply() wait for it.
void start_threaded_multiply();

// How many of `threads` a multiplication whose smaller operand has `limbs`
// limbs uses: 1 below threaded_multiply_threshold_limbs, then as many as help.
unsigned multiply_threads(long limbs, unsigned threads);

// Bytes of scratch FLINT's FFT takes for a product of `limbs` limbs, about
// 5.3 times the product's own (3.2 for a square): 946 MB for two operands of
// 88 MB on any thread count, measured 2026-12-22.
std::size_t multiply_scratch_bytes(std::size_t limbs, bool square = false);

// From now on, multiplications on FLINT that together would take more than
// `bytes` of scratch run one after another: a multiplication waits, asleep,
// until the others leave it room, and one alone always runs. Side by side,
// the largest products of a computation would each take their scratch at
// once, and it is the peak of memory. No limit until this is called.
void limit_multiply_scratch(std::size_t bytes);
