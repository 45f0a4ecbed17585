// Multiplication of big integers on several threads.
#pragma once

#include <gmpxx.h>

#include <cstddef>

#include "engine/base/tuning.h"

// r = a * b, exactly. r may be a or b. With a transform kernel
// (engine/arithmetic/transform/kernel.h): GMP below the kernel's threshold_limbs, the
// transform from there, on the calling thread below
// threaded_transform_threshold_limbs and on all `threads` from it; on
// transform_step_threads and more, operands within a factor two of each
// other and below transform_step_max_limbs first take a step of Karatsuba,
// or of Toom-3 where that spreads the work wider.
//
// Without a kernel GMP takes every product, on one thread; on three
// threads and more, operands within a factor two of each other and of at
// least threaded_karatsuba_threshold_limbs first take a step of Karatsuba,
// or from threaded_toom3_threshold_limbs one of Toom-3 where that spreads
// the work wider, so that the threads share the work.
void multiply(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads);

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

// The threads the transform takes for a product whose smaller operand has
// `smaller_limbs` limbs on `threads` threads, as multiply() takes it: 0
// where it gives the product to a step or to GMP.
unsigned transform_product_threads(long smaller_limbs, unsigned threads);

// How many of `threads` a product of balanced operands, the smaller of
// `limbs` limbs, uses: all of them for a step; otherwise those of the
// transform, and 1 for GMP.
unsigned multiply_threads(long limbs, unsigned threads);
