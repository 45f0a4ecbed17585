// Products of large numbers by the number-theoretic transform: the operands
// cut into pieces of b bits, each piece a coefficient; the polynomials'
// product modulo three primes below 2^50 by transforms of a power-of-two
// length (engine/transform/kernel.h), point by point, and back; the coefficients
// from their three residues by Chinese remaindering, and their sum, each
// shifted by its b bits, with the carries.
#pragma once

#include <gmp.h>

#include <cstddef>

// The pieces' size b for operands whose shorter one has `limbs` limbs: the
// largest up to 64 whose coefficients stay below the primes' product
// (engine/transform/primes.h).
unsigned transform_piece_bits(std::size_t limbs);

// The transform's length for a product of a_limbs by b_limbs limbs: the
// least power of two that holds its coefficients, at least the kernel's
// least.
std::size_t transform_length(std::size_t a_limbs, std::size_t b_limbs);

// Whether transform_multiply takes such a product: its length within the
// tables'.
bool transform_fits(std::size_t a_limbs, std::size_t b_limbs);

// out[0, a_limbs + b_limbs) = a b, for a, b of a_limbs, b_limbs >= 1 limbs,
// where transform_fits, on up to `threads` threads of the pool; a square
// when a and b are the same array of the same size. Needs a kernel
// (transform_kernel()). out overlaps neither operand.
void transform_multiply(mp_ptr out, mp_srcptr a, std::size_t a_limbs, mp_srcptr b, std::size_t b_limbs,
                        unsigned threads);
