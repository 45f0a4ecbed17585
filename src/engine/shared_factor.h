// Products on one thread by a factor that many of them share: a level's
// reciprocal, by which every node of the level estimates its quotient, and
// its 5^h, by which each takes its remainder. A transform multiplies by
// transforming both operands, multiplying the transforms point by point and
// transforming back: the transform of engine/transform where the CPU has a
// kernel for it, FLINT's FFT otherwise. The factor's transform is made once, by the first
// product that takes FLINT, and kept: each product after it makes two
// transforms instead of three.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <memory>
#include <mutex>

struct FactorTransform;
class TransformFactor;

// The kept transform of one factor: made at most once, then read by
// products on any thread.
class SharedTransform {
public:
    SharedTransform();
    ~SharedTransform();
    SharedTransform(const SharedTransform&) = delete;
    SharedTransform& operator=(const SharedTransform&) = delete;

    // Whether a product has made the transform and it is kept.
    bool kept() const { return transform_ != nullptr || factor_ != nullptr; }

    // Gives the transform's memory back. No product by it may be running
    // or follow.
    void release();

private:
    friend void multiply_shared(mpz_class& r, const mpz_class& a, const mpz_class& factor,
                                SharedTransform& shared, std::size_t a_limbs_bound);
    friend void multiply_cyclic_shared(mpz_class& r, const mpz_class& a, const mpz_class& factor,
                                       SharedTransform& shared, mp_bitcnt_t bits);
    std::once_flag made_;
    std::unique_ptr<FactorTransform> transform_; // FLINT's
    std::unique_ptr<TransformFactor> factor_;    // or, with a kernel, ours (engine/transform)
};

// The shape of FLINT's transform for a product of a_limbs by b_limbs limbs:
// 2^depth, and coefficients that are rings of 2^depth w bits. A cyclic one
// is of the whole length and has no product's coefficients beyond it: they
// wrap, and it multiplies modulo 2^M - 1 for M its count of coefficient bits.
struct TransformShape {
    unsigned depth = 0;
    std::size_t w = 0;
    bool cyclic = false;
};

// The deepest transform that holds such a product in the least padding,
// with rings of at least shared_ring_limbs that FLINT's point-by-point
// products take (past its pointwise limit, only the sizes it adjusts
// to); none (depth 0) when the product is too large for any such rings.
TransformShape shared_transform_shape(std::size_t a_limbs, std::size_t b_limbs);

// r = a * factor on the calling thread, for a, factor >= 0 and a of at most
// a_limbs_bound limbs. Where multiply(r, a, factor, 1) would take FLINT or
// the kernel's transform, this does by the kept transform of `factor`, made
// by the first such call for operands up to a_limbs_bound limbs; otherwise
// it is that multiply().
// Every call with one SharedTransform must pass the same factor and bound.
void multiply_shared(mpz_class& r, const mpz_class& a, const mpz_class& factor, SharedTransform& shared,
                     std::size_t a_limbs_bound);

// Products modulo 2^M - 1, for a remainder known to lie below a factor with
// bits to spare: a kept transform of the factor, of the whole length, gives
// them with no product's coefficients beyond the modulus, in the size of the
// factor alone.

// The cyclic shape of least estimated cost whose M is at least
// at_least_bits and at most cyclic_max_padding times that, with rings as
// shared_transform_shape's; none (depth 0) otherwise. Up to FLINT's
// pointwise limit the cost is M; past it each bit costs more, by
// cyclic_large_ring_share.
TransformShape cyclic_transform_shape(mp_bitcnt_t at_least_bits);

// M for products modulo 2^M - 1 by a factor of factor_limbs limbs, at least
// at_least_bits, where FLINT takes such products, or with a kernel from its
// threshold (engine/transform/product.h's M); 0 where neither does or no
// cyclic shape has such an M.
mp_bitcnt_t cyclic_modulus_bits(std::size_t factor_limbs, mp_bitcnt_t at_least_bits);

// r = x mod 2^bits - 1, in [0, 2^bits - 1), for x >= 0 and bits >= 1, its
// shifts and sums on up to `threads` threads (engine/limbs.h). r may be x:
// then an x within the bits is kept where it is, not copied.
void reduce_cyclic(mpz_class& r, const mpz_class& x, mp_bitcnt_t bits, unsigned threads);

// r = a factor mod 2^M - 1, in [0, 2^M - 1), for a, factor >= 0 of any
// size and M = `bits` from cyclic_modulus_bits, on the calling thread: by
// the kept cyclic transform of `factor`, made by the first call. Every call
// with one SharedTransform must pass the same factor and bits, and none may
// pass it to multiply_shared.
void multiply_cyclic_shared(mpz_class& r, const mpz_class& a, const mpz_class& factor,
                            SharedTransform& shared, mp_bitcnt_t bits);

// r = a b mod 2^M - 1, in [0, 2^M - 1), for a, b >= 0 of any size and M =
// `bits` from cyclic_modulus_bits, on `threads` threads: with a kernel, by
// its transform on them; otherwise from two, FLINT transforms both operands
// on its workers (FlintWorkers), and on one, as multiply_cyclic_shared with
// a transform kept for this product alone.
void multiply_cyclic(mpz_class& r, const mpz_class& a, const mpz_class& b, mp_bitcnt_t bits,
                     unsigned threads);
