// Products on one thread by a factor that many of them share: a level's
// reciprocal, by which every node of the level estimates its quotient.
// FLINT's FFT multiplies by transforming both operands, multiplying the
// transforms point by point and transforming back. The factor's transform
// is made once, by the first product that takes FLINT, and kept: each
// product after it makes two transforms instead of three.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <memory>
#include <mutex>

struct FactorTransform;

// The kept transform of one factor: made at most once, then read by
// products on any thread.
class SharedTransform {
public:
    SharedTransform();
    ~SharedTransform();
    SharedTransform(const SharedTransform&) = delete;
    SharedTransform& operator=(const SharedTransform&) = delete;

    // Whether a product has made the transform and it is kept.
    bool kept() const { return transform_ != nullptr; }

    // Gives the transform's memory back. No product by it may be running
    // or follow.
    void release();

private:
    friend void multiply_shared(mpz_class& r, const mpz_class& a, const mpz_class& factor,
                                SharedTransform& shared, std::size_t a_limbs_bound);
    std::once_flag made_;
    std::unique_ptr<FactorTransform> transform_;
};

// The shape of FLINT's transform for a product of a_limbs by b_limbs limbs:
// 2^depth, and coefficients that are rings of 2^depth w bits.
struct TransformShape {
    unsigned depth = 0;
    std::size_t w = 0;
};

// The deepest transform that holds such a product in the least padding,
// with rings of shared_ring_limbs up to FLINT's pointwise limit; none
// (depth 0) when the product is too large for such rings.
TransformShape shared_transform_shape(std::size_t a_limbs, std::size_t b_limbs);

// r = a * factor on the calling thread, for a, factor >= 0 and a of at most
// a_limbs_bound limbs. Where multiply(r, a, factor, 1) would take FLINT,
// this does by the kept transform of `factor`, made by the first such call
// for operands up to a_limbs_bound limbs; otherwise it is that multiply().
// Every call with one SharedTransform must pass the same factor and bound.
void multiply_shared(mpz_class& r, const mpz_class& a, const mpz_class& factor, SharedTransform& shared,
                     std::size_t a_limbs_bound);
