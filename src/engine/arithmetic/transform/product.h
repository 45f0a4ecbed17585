// Products of large numbers by the number-theoretic transform: the operands
// cut into pieces of b bits, each piece a coefficient; the polynomials'
// product modulo three primes below 2^50 by transforms of a length n, a
// power of two or three times one (engine/arithmetic/transform/kernel.h),
// point by point, and back; the coefficients from their three residues by
// Chinese remaindering, and their sum, each shifted by its b bits, with the
// carries. Not padded, the transform's product is cyclic: coefficients past
// n wrap onto the first ones, a product modulo 2^(n b) - 1.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <memory>

// The pieces' size b for operands whose shorter one has `limbs` limbs: the
// largest up to 64 whose coefficients stay below the primes' product
// (engine/arithmetic/transform/primes.h).
unsigned transform_piece_bits(std::size_t limbs);

// The transform's length for a product of a_limbs by b_limbs limbs,
// padded: the least that holds its coefficients, at least the kernel's
// least. A wrapped product (transform_wraps) is done at a shorter one.
std::size_t transform_length(std::size_t a_limbs, std::size_t b_limbs);

// Whether such a product, a little too long for a length, is done at it
// instead of the padded one: modulo 2^M - 1 there, and modulo 2^K by a
// product of the operands' low K bits, the two put together.
bool transform_wraps(std::size_t a_limbs, std::size_t b_limbs);

// Whether the transform takes such a product: its length within the tables'.
bool transform_fits(std::size_t a_limbs, std::size_t b_limbs);

// Bytes the transform takes for such a product on `threads` threads,
// besides the operands and the result.
std::size_t transform_bytes(std::size_t a_limbs, std::size_t b_limbs, bool square, unsigned threads);

// out[0, a_limbs + b_limbs) = a b, for a, b of a_limbs, b_limbs >= 1 limbs,
// where transform_fits, on up to `threads` threads of the pool; a square
// when a and b are the same array of the same size. Needs a kernel
// (transform_kernel()). out overlaps neither operand.
void transform_multiply(mp_ptr out, mp_srcptr a, std::size_t a_limbs, mp_srcptr b, std::size_t b_limbs,
                        unsigned threads);

// M for products modulo 2^M - 1: the least n b of a length n and pieces of
// b bits that hold n coefficients, at least at_least_bits; 0 past the
// tables' lengths.
mp_bitcnt_t transform_cyclic_bits(mp_bitcnt_t at_least_bits);

// The limbs of a cyclic product before its reduction: its n coefficients'
// sum is below 2^(M + 150).
std::size_t transform_cyclic_limbs(mp_bitcnt_t bits);

// out[0, transform_cyclic_limbs(bits)) = a number congruent to a b modulo
// 2^M - 1, M = `bits` from transform_cyclic_bits, for 0 < a, b < 2^M of
// a_limbs, b_limbs limbs, on up to `threads` threads.
void transform_multiply_cyclic(mp_ptr out, mp_srcptr a, std::size_t a_limbs, mp_srcptr b, std::size_t b_limbs,
                               mp_bitcnt_t bits, unsigned threads);

struct KeptResidues;

// A factor's transforms, made once and kept for the products by it that
// follow, which then make two transforms instead of three. A class: it
// owns them.
class TransformFactor {
public:
    // For products of the factor (factor_limbs >= 1) by numbers of at most
    // other_limbs, or, with cyclic_bits from transform_cyclic_bits, modulo
    // 2^M - 1 by numbers below 2^M (the factor below it too).
    TransformFactor(mp_srcptr factor, std::size_t factor_limbs, std::size_t other_limbs,
                    mp_bitcnt_t cyclic_bits, unsigned threads);
    ~TransformFactor();
    TransformFactor(const TransformFactor&) = delete;
    TransformFactor& operator=(const TransformFactor&) = delete;

    // The limbs multiply() writes.
    std::size_t product_limbs(std::size_t a_limbs) const;

    // out[0, product_limbs(a_limbs)) = a factor, for a >= 1 of a_limbs
    // limbs within the bound; cyclic, a number congruent to it. Safe from
    // several threads at once.
    void multiply(mp_ptr out, mp_srcptr a, std::size_t a_limbs, unsigned threads) const;

private:
    std::size_t factor_limbs_;
    mp_bitcnt_t cyclic_bits_;
    std::unique_ptr<KeptResidues> kept_;
};
