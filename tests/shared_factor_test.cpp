// Products by a kept transform against GMP's mpz_mul, and modulo 2^M - 1
// against GMP's: around the kernel's threshold and at lengths of both
// forms, with operands of all ones (every coefficient at its largest, where
// pieces too large for the primes would show), with operands shorter than
// the bound, and from several threads at once. Without a kernel, products
// by a shared factor are GMP's and nothing is kept.

#include "engine/arithmetic/multiply.h"
#include "engine/arithmetic/shared_factor.h"
#include "engine/arithmetic/transform/kernel.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Shifts 1 up by whole limbs and takes 1 away, so all bits below are set: one limb of 64 bits
// gives 2^64 - 1, and no limbs give 0.
mpz_class all_ones(std::size_t limbs)
{
    mpz_class x = 1;
    x <<= limbs * GMP_NUMB_BITS;
    return x - 1;
}

// Where a factor's transform is kept: from the kernel's threshold, and
// nowhere without a kernel.
std::size_t kept_from_limbs()
{
    const TransformKernel* kernel = transform_kernel();
    return kernel != nullptr ? static_cast<std::size_t>(kernel->threshold_limbs)
                             : std::numeric_limits<std::size_t>::max();
}

// Products modulo 2^M - 1 are the transform's alone.
#define SKIP_WITHOUT_KERNEL()                                                                                \
    if (transform_kernel() == nullptr) {                                                                     \
        GTEST_SKIP() << "cyclic products are the transform's, and GMP's routines take every product here";   \
    }

class SharedFactor : public testing::TestWithParam<std::size_t> {};

TEST_P(SharedFactor, AgreesWithGmp)
{
    const std::size_t limbs = GetParam();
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
            EXPECT_EQ(product, mpz_class(a * factor))
                << mpz_sizeinbase(a.get_mpz_t(), 2) << " bits by " << limbs << " limbs";
        }
        EXPECT_EQ(shared.kept(), limbs >= kept_from_limbs());
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SharedFactor,
                         testing::Values(avx512_transform_threshold_limbs - 1,
                                         avx512_transform_threshold_limbs, avx2_transform_threshold_limbs - 1,
                                         avx2_transform_threshold_limbs, 4000, 8191, 12000, 17000, 27122,
                                         40000, 68000, 136000, 271000, 600000, 1200000),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::to_string(info.param);
                         });

// Products modulo 2^M - 1 against GMP's, with operands past 2^M, equal to
// it and to 2^M - 1, and of all ones, whose coefficient sums are the
// largest that wrap.
class CyclicFactor : public testing::TestWithParam<std::size_t> {};

TEST_P(CyclicFactor, AgreesWithGmp)
{
    const std::size_t limbs = GetParam();
    SKIP_WITHOUT_KERNEL();
    const mp_bitcnt_t at_least = limbs * GMP_NUMB_BITS + 2;
    const mp_bitcnt_t bits = cyclic_modulus_bits(limbs, at_least);
    ASSERT_GE(bits, at_least);
    const mpz_class modulus = (mpz_class(1) << bits) - 1;
    gmp_randclass random(gmp_randinit_default);
    random.seed(limbs);
    // The last factor is past 2^M: it wraps before its transform is made.
    for (const mpz_class& factor : {mpz_class(random.get_z_bits(limbs * GMP_NUMB_BITS)), all_ones(limbs),
                                    mpz_class(random.get_z_bits(bits + bits / 2))}) {
        SharedTransform shared;
        const std::vector<mpz_class> others = {random.get_z_bits(bits),
                                               random.get_z_bits(bits + bits / 3),
                                               modulus,
                                               modulus + 1,
                                               modulus - 1,
                                               all_ones(bits / GMP_NUMB_BITS + 1),
                                               0,
                                               1};
        for (const mpz_class& a : others) {
            mpz_class reduced;
            reduce_cyclic(reduced, a, bits, 1);
            EXPECT_EQ(reduced, mpz_class(a % modulus));
            mpz_class in_place = a;
            reduce_cyclic(in_place, in_place, bits, 1);
            EXPECT_EQ(in_place, mpz_class(a % modulus));
            mpz_class product;
            multiply_cyclic_shared(product, a, factor, shared, bits);
            EXPECT_EQ(product, mpz_class(a * factor % modulus))
                << mpz_sizeinbase(a.get_mpz_t(), 2) << " bits by " << limbs << " limbs";
        }
        EXPECT_TRUE(shared.kept());
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CyclicFactor,
                         testing::Values(avx2_transform_threshold_limbs, 4000, 6000, 12000, 19000, 25000,
                                         50000, 100000, 200000, 400000),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::to_string(info.param);
                         });

// A factor of the conversion's largest sizes, whose transform is of the
// longest lengths a term takes: the largest coefficients, and a random
// operand.
TEST(CyclicFactorLarge, AgreesWithGmp)
{
    SKIP_WITHOUT_KERNEL();
    const std::size_t limbs = 2200000;
    const mp_bitcnt_t at_least = limbs * GMP_NUMB_BITS + 2;
    const mp_bitcnt_t bits = cyclic_modulus_bits(limbs, at_least);
    const mpz_class modulus = (mpz_class(1) << bits) - 1;
    gmp_randclass random(gmp_randinit_default);
    random.seed(limbs);
    const mpz_class factor = all_ones(limbs);
    SharedTransform shared;
    for (const mpz_class& a : {all_ones(bits / GMP_NUMB_BITS), mpz_class(random.get_z_bits(bits))}) {
        mpz_class product;
        multiply_cyclic_shared(product, a, factor, shared, bits);
        EXPECT_EQ(product, mpz_class(a * factor % modulus)) << mpz_sizeinbase(a.get_mpz_t(), 2) << " bits";
    }
    EXPECT_TRUE(shared.kept());
}

// The same products with both operands' transforms made on several threads.
class CyclicThreads : public testing::TestWithParam<std::tuple<std::size_t, unsigned>> {};

TEST_P(CyclicThreads, AgreesWithGmp)
{
    const auto [limbs, threads] = GetParam();
    SKIP_WITHOUT_KERNEL();
    const mp_bitcnt_t bits = cyclic_modulus_bits(limbs, limbs * GMP_NUMB_BITS + 2);
    ASSERT_NE(bits, 0U);
    const mpz_class modulus = (mpz_class(1) << bits) - 1;
    gmp_randclass random(gmp_randinit_default);
    random.seed(limbs + threads);
    const std::vector<mpz_class> operands = {random.get_z_bits(bits),
                                             random.get_z_bits(bits + bits / 3),
                                             modulus,
                                             modulus + 1,
                                             2 * modulus, // wraps to 0
                                             all_ones(bits / GMP_NUMB_BITS + 1),
                                             0,
                                             1};
    for (const mpz_class& b : {mpz_class(random.get_z_bits(limbs * GMP_NUMB_BITS)), all_ones(limbs)}) {
        for (const mpz_class& a : operands) {
            mpz_class product;
            multiply_cyclic(product, a, b, bits, threads);
            EXPECT_EQ(product, mpz_class(a * b % modulus))
                << mpz_sizeinbase(a.get_mpz_t(), 2) << " bits by " << limbs << " limbs";
        }
    }
}

// From 2 linear_piece_limbs, the reductions are cut into pieces too.
INSTANTIATE_TEST_SUITE_P(SizesAndThreads, CyclicThreads,
                         testing::Values(std::tuple{25000, 2U}, std::tuple{25000, 8U}, std::tuple{120000, 2U},
                                         std::tuple{120000, 8U},
                                         std::tuple{2 * linear_piece_limbs + 1000, 8U}),
                         [](const testing::TestParamInfo<std::tuple<std::size_t, unsigned>>& info) {
                             return std::to_string(std::get<0>(info.param)) + "_limbs_" +
                                    std::to_string(std::get<1>(info.param)) + "_threads";
                         });

TEST(CyclicFactorBits, NoneBelowTheTransformsProducts)
{
    SKIP_WITHOUT_KERNEL();
    const std::size_t limbs = kept_from_limbs() - 1;
    EXPECT_EQ(cyclic_modulus_bits(limbs, limbs * GMP_NUMB_BITS), 0U);
    EXPECT_GE(cyclic_modulus_bits(limbs + 1, (limbs + 1) * GMP_NUMB_BITS), (limbs + 1) * GMP_NUMB_BITS);
}

// The first products race to make the transform; all of them read it.
TEST(SharedFactorThreads, ProductsOnSeveralThreadsShareOneTransform)
{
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
    EXPECT_EQ(shared.kept(), limbs >= kept_from_limbs());
    for (std::size_t i = 0; i < operands.size(); ++i) {
        EXPECT_EQ(products[i], mpz_class(operands[i] * factor)) << "thread " << i;
    }
}

} // namespace
