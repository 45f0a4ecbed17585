// Products by a factor that many of them share: a level's reciprocal, by
// which every node of the level estimates its quotient, and its 5^h, by
// which each takes its remainder. Where the CPU has a transform kernel
// (engine/arithmetic/transform/kernel.h), the factor's transform is made once, by the
// first product the transform takes, and kept: each product after it makes
// two transforms instead of three. Without a kernel these are GMP's
// products.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <memory>
#include <mutex>

class TransformFactor;

// The kept transform of one factor: made at most once, then read by
// products on any thread. Its own object, as the level that owns the factor
// owns the transform beside it.
class SharedTransform {
public:
    SharedTransform();
    ~SharedTransform();
    SharedTransform(const SharedTransform&) = delete;
    SharedTransform& operator=(const SharedTransform&) = delete;

    // Whether a product has made the transform and it is kept.
    bool kept() const { return factor_ != nullptr; }

    // Gives the transform's memory back. No product by it may be running
    // or follow.
    void release();

private:
    friend void multiply_shared(mpz_class& r, const mpz_class& a, const mpz_class& factor,
                                SharedTransform& shared, std::size_t a_limbs_bound);
    friend void multiply_cyclic_shared(mpz_class& r, const mpz_class& a, const mpz_class& factor,
                                       SharedTransform& shared, mp_bitcnt_t bits);
    std::once_flag made_;
    std::unique_ptr<TransformFactor> factor_;
};

// r = a * factor on the calling thread, for a, factor >= 0 and a of at most
// a_limbs_bound limbs. Where multiply(r, a, factor, 1) would take the
// transform, this does by the kept transform of `factor`, made by the first
// such call for operands up to a_limbs_bound limbs; otherwise it is that
// multiply(). Every call with one SharedTransform must pass the same factor
// and bound.
void multiply_shared(mpz_class& r, const mpz_class& a, const mpz_class& factor, SharedTransform& shared,
                     std::size_t a_limbs_bound);

// Products modulo 2^M - 1, for a remainder known to lie below a factor with
// bits to spare: the transform's cyclic product gives them with no
// product's coefficients beyond the modulus, in the size of the factor
// alone.

// M for products modulo 2^M - 1 by a factor of factor_limbs limbs, at least
// at_least_bits, where the transform takes such products: from the
// kernel's threshold (engine/arithmetic/transform/product.h's M); 0 otherwise, and
// always without a kernel.
mp_bitcnt_t cyclic_modulus_bits(std::size_t factor_limbs, mp_bitcnt_t at_least_bits);

// r = x mod 2^bits - 1, in [0, 2^bits - 1), for x >= 0 and bits >= 1, its
// shifts and sums on up to `threads` threads (engine/arithmetic/limbs.h). r may be x:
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
// `bits` from cyclic_modulus_bits, by the transform on `threads` threads.
void multiply_cyclic(mpz_class& r, const mpz_class& a, const mpz_class& b, mp_bitcnt_t bits,
                     unsigned threads);
