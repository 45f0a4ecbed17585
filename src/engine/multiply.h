// Multiplication of big integers on several threads.
#pragma once

#include <gmpxx.h>

#include <cstddef>

#include "engine/tuning.h"

// r = a * b, exactly. r may be a or b. With a transform kernel
// (engine/transform/kernel.h): GMP below the kernel's threshold_limbs, the
// transform from there, on the calling thread below
// threaded_transform_threshold_limbs and on all `threads` from it; on
// transform_step_threads and more, operands within a factor two of each
// other and below transform_step_max_limbs first take a step of Karatsuba,
// or of Toom-3 where that spreads the work wider.
//
// Without a kernel: in a process with several usable CPUs and with both
// operands of at least threaded_multiply_threshold_limbs, FLINT's FFT on up
// to `threads` threads (the caller's and FLINT's own workers), as many as
// help at that size (multiply_threads). On at least three threads, from
// threaded_karatsuba_threshold_limbs up to eight_thread_multiply_limbs,
// operands within a factor two of each other take a step of Karatsuba
// instead (karatsuba_multiply), or from threaded_toom3_threshold_limbs on
// five threads and more one of Toom-3 (toom3_multiply), where that spreads
// the work wider. Otherwise GMP on the calling thread, but from
// one_thread_flint_threshold_limbs FLINT takes products on the calling
// thread once it is loaded: squares (a and b the same object) wherever it
// squares by mpn_sqr (engine/squares.h), products of different numbers
// where multiply_on_one_thread_with_flint allows it. So does a one-CPU
// process, which starts no thread, at the sizes a process with several
// gives FLINT's threads.
void multiply(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads);

// Whether multiply() takes a product of two different numbers, the smaller
// of `smaller_limbs` limbs, with FLINT's FFT (on the threads that help at
// that size); never with a kernel. Loads FLINT and starts its threads from
// threaded_multiply_threshold_limbs.
bool flint_takes_product(long smaller_limbs);

// Whether, from now on, FLINT's FFT takes on the calling thread the
// products of two different numbers (a and b not the same object) on one
// thread from one_thread_flint_threshold_limbs, and in a process with one
// CPU those that a process with several would give it: there it beats GMP
// on those, but its scratch costs memory, so the memory policy decides
// when. Not at first.
void multiply_on_one_thread_with_flint(bool allowed);

// r = a * b by one step of Karatsuba on `threads` threads of the pool
// (three at least, for the gain): the operands' halves make three products
// side by side, two of them queued and one on the calling thread, each by
// multiply() on a third of the threads, so that a large one is split again.
// Whatever the sizes; multiply() takes it from
// threaded_karatsuba_threshold_limbs, for operands within a factor two of
// each other, and bench/tune measures it below that. r may be a or b; a and
// b the same object make a square of three squares.
void karatsuba_multiply(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads);

// r = a * b by one step of Toom-3 on `threads` threads of the pool (five at
// least, for the gain): the operands' thirds make five products side by
// side, at 0, 1, -1, -2 and infinity, four of them queued and one on the
// calling thread, each by multiply() on a fifth of the threads. Whatever the
// sizes; multiply() takes it instead of Karatsuba's step from
// threaded_toom3_threshold_limbs, where its tree of steps ends in as many
// products or more. r may be a or b; a and b the same object make a square
// of five squares.
void toom3_multiply(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads);

// Products modulo F = 2^(64 m) + 1: a difference known to lie in [0, F) is
// its own residue, and that needs no whole product. FLINT's FFT modulo F
// costs about half the whole product's (modular_remainder_division_share).

// An m from `limbs` up that multiply_modulo takes: FLINT's own rounding, or
// from modulo_depth_threshold_limbs one for our depth, at most
// modulo_max_padding above `limbs`.
std::size_t modulus_limbs(std::size_t limbs);

// FLINT's product modulo F cuts each operand into 2^(d+1) coefficients and
// multiplies them in a ring of 64m / 2^d bits, with w = 64m / 4^d. Its own
// depth d, from a table made elsewhere, leaves rings of tens of thousands of
// bits at the conversion's sizes. From modulo_depth_threshold_limbs ours is
// the deepest whose ring keeps modulo_ring_bits and whose w keeps
// modulo_min_w (bench/tune sweeps them).
unsigned modulo_depth(std::size_t m);

// What m must be a multiple of at depth d: 4^d divides 64m, for a whole w,
// and 2^(d+1) divides m, for coefficients of whole limbs.
std::size_t modulo_unit(unsigned depth);

// The deepest depth, at most modulo_depth(m), whose unit divides m; 0 if none.
unsigned deepest_modulo_depth(std::size_t m);

// multiply_modulo at depth `depth` of ours, one that m's size allows, or at
// FLINT's own for 0 (an m from FLINT's fft_adjust_limbs then): for measuring
// one against the other (bench/tune).
void multiply_modulo_at(mpz_class& r, const mpz_class& a, const mpz_class& b, std::size_t m, unsigned depth);

// r = x mod F, in [0, F), for x >= 0 and m from modulus_limbs.
void reduce_modulo(mpz_class& r, const mpz_class& x, std::size_t m);

// r = a b mod F, in [0, F), for a, b >= 0 and m from modulus_limbs, on the
// calling thread: FLINT's FFT modulo F, or GMP's whole product reduced when
// FLINT cannot be loaded. r may be a or b.
void multiply_modulo(mpz_class& r, const mpz_class& a, const mpz_class& b, std::size_t m);

// Loads FLINT and starts its threads now, if not done yet, for a caller that
// knows large products are coming; multiply() does it on its first large
// product otherwise (milliseconds). Meanwhile other threads' multiply() wait for it.
// With a kernel, nothing: FLINT takes no product.
void start_threaded_multiply();

// The threads FLINT's FFT takes for a product of two different numbers, the
// smaller of `smaller_limbs` limbs, on `threads` threads, as multiply() takes
// it; 0 where multiply() gives it to Karatsuba's step or to GMP. Loads FLINT
// as flint_takes_product does. With a kernel, the transform's threads so.
unsigned flint_product_threads(long smaller_limbs, unsigned threads);

struct Flint;

// FLINT's worker budget for the calling thread while one product on
// `threads` threads of ours runs: the workers it may take, set here and the
// one before put back at the end. The budget is per thread and none outside
// a product, so each product that runs on several sets its own.
class FlintWorkers {
public:
    FlintWorkers(const Flint& library, unsigned threads);
    ~FlintWorkers();
    FlintWorkers(const FlintWorkers&) = delete;
    FlintWorkers& operator=(const FlintWorkers&) = delete;

private:
    const Flint& library_;
    int before_;
};

// How many of `threads` a multiplication whose smaller operand has `limbs`
// limbs uses: all of them for Karatsuba's step, from three; otherwise 1
// below threaded_multiply_threshold_limbs, and from there as many as help.
unsigned multiply_threads(long limbs, unsigned threads);

// Bytes of scratch FLINT's FFT takes for a product of `limbs` limbs, on any
// thread count: product_scratch_tenths of the product's own bytes, tenths,
// or square_scratch_tenths for a square.
std::size_t multiply_scratch_bytes(std::size_t limbs, bool square = false);
