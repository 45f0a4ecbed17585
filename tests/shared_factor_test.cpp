// Products by a kept transform against GMP's mpz_mul: at sizes where the
// transform's shape changes, with operands of all ones (every coefficient
// at its largest, where a ring too small for the sums would show), with
// operands shorter than the bound, and from several threads at once.

#include "engine/multiply.h"
#include "engine/shared_factor.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <flint/fft_tuning.h>

#include <string>
#include <thread>
#include <vector>

namespace {

mpz_class all_ones(std::size_t limbs)
{
    mpz_class x = 1;
    x <<= limbs * GMP_NUMB_BITS;
    return x - 1;
}

void allow_flint()
{
    start_threaded_multiply();
    multiply_on_one_thread_with_flint(true);
}

class SharedFactor : public testing::TestWithParam<std::size_t> {};

TEST_P(SharedFactor, ShapeHoldsTheProductInItsRings)
{
    const std::size_t limbs = GetParam();
    for (const std::size_t a_limbs : {limbs, 2 * limbs + 3}) {
        const TransformShape shape = shared_transform_shape(a_limbs, limbs);
        ASSERT_NE(shape.depth, 0U) << a_limbs << " by " << limbs;
        const std::size_t n = std::size_t{1} << shape.depth;
        const std::size_t ring_limbs = n * shape.w / GMP_NUMB_BITS;
        EXPECT_GE(ring_limbs, shared_ring_limbs);
        EXPECT_LE(ring_limbs, std::size_t{FFT_MULMOD_2EXPP1_CUTOFF});
        // The coefficients a product needs: more than half the transform.
        const std::size_t bits = (n * shape.w - shape.depth - 1) / 2;
        const std::size_t needed =
            (a_limbs * GMP_NUMB_BITS - 1) / bits + (limbs * GMP_NUMB_BITS - 1) / bits + 1;
        EXPECT_GT(needed, 2 * n);
        EXPECT_LE(needed, 4 * n);
    }
}

TEST_P(SharedFactor, AgreesWithGmp)
{
    const std::size_t limbs = GetParam();
    allow_flint();
    gmp_randclass random(gmp_randinit_default);
    random.seed(limbs);
    const mpz_class random_factor = random.get_z_bits(limbs * GMP_NUMB_BITS) | 1;
    for (const mpz_class& factor : {random_factor, all_ones(limbs)}) {
        SharedTransform shared;
        const std::size_t bound = limbs + 2;
        const std::vector<mpz_class> others = {all_ones(bound), random.get_z_bits(bound * GMP_NUMB_BITS),
                                               random.get_z_bits(limbs * GMP_NUMB_BITS / 2), 1,
                                               all_ones(bound + 1)}; // above the bound: GMP's
        for (const mpz_class& a : others) {
            mpz_class product;
            multiply_shared(product, a, factor, shared, bound);
            ASSERT_EQ(product, mpz_class(a * factor))
                << mpz_sizeinbase(a.get_mpz_t(), 2) << " bits by " << limbs << " limbs";
        }
        EXPECT_EQ(shared.kept(), limbs >= static_cast<std::size_t>(one_thread_flint_threshold_limbs));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SharedFactor,
                         testing::Values(one_thread_flint_threshold_limbs - 1,
                                         one_thread_flint_threshold_limbs, 8191, 12000, 17000, 27122, 40000,
                                         68000, 136000, 271000, 600000),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::to_string(info.param);
                         });

TEST(SharedFactorShape, NoneForRingsPastFlintsPointwiseLimit)
{
    EXPECT_EQ(shared_transform_shape(std::size_t{8} << 20, std::size_t{8} << 20).depth, 0U);
}

// The first products race to make the transform; all of them read it.
TEST(SharedFactorThreads, ProductsOnSeveralThreadsShareOneTransform)
{
    allow_flint();
    const std::size_t limbs = 20000;
    gmp_randclass random(gmp_randinit_default);
    random.seed(3);
    const mpz_class factor = random.get_z_bits(limbs * GMP_NUMB_BITS);
    SharedTransform shared;
    std::vector<mpz_class> operands(6);
    for (mpz_class& operand : operands) {
        operand = random.get_z_bits(limbs * GMP_NUMB_BITS);
    }
    std::vector<mpz_class> products(operands.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < operands.size(); ++i) {
            threads.emplace_back(
                [&, i] { multiply_shared(products[i], operands[i], factor, shared, limbs); });
        }
    }
    EXPECT_TRUE(shared.kept());
    for (std::size_t i = 0; i < operands.size(); ++i) {
        EXPECT_EQ(products[i], mpz_class(operands[i] * factor)) << "thread " << i;
    }
}

} // namespace
