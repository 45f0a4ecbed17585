// multiply() against GMP's mpz_mul on both sides of each threshold, with
// signs, unequal sizes and an operand that is also the result; products
// modulo 2^N + 1 against GMP's; the process's mpn_mul_n, through which
// FLINT squares.

#include "engine/flint.h"
#include "engine/multiply.h"
#include "engine/scratch.h"
#include "engine/squares.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Sizes {
    long a_limbs;
    long b_limbs;
};

class Multiply : public testing::TestWithParam<Sizes> {};

TEST_P(Multiply, AgreesWithGmpOnEveryThreadCount)
{
    const auto [a_limbs, b_limbs] = GetParam();
    gmp_randclass random(gmp_randinit_default);
    random.seed(static_cast<unsigned long>(a_limbs * 31 + b_limbs));
    mpz_class a = random.get_z_bits(a_limbs * GMP_NUMB_BITS);
    mpz_setbit(a.get_mpz_t(), a_limbs * GMP_NUMB_BITS - 1); // exactly a_limbs
    const mpz_class b = -mpz_class(random.get_z_bits(b_limbs * GMP_NUMB_BITS) + 1);
    const mpz_class expected_ab = a * b;
    const mpz_class expected_aa = a * a;
    start_threaded_multiply(); // FLINT loaded, as the conversion has it
    for (const bool flint_alone : {false, true}) {
        // With it, FLINT takes the small products on one thread too.
        multiply_on_one_thread_with_flint(flint_alone);
        for (const unsigned threads : {1U, 2U, 5U, transform_step_threads, 15U}) {
            SCOPED_TRACE(std::to_string(threads) + " threads" + (flint_alone ? ", FLINT alone" : ""));
            mpz_class product;
            multiply(product, a, b, threads);
            EXPECT_EQ(product, expected_ab);
            multiply(product, b, a, threads);
            EXPECT_EQ(product, expected_ab) << "operands swapped";
            mpz_class square = a;
            multiply(square, square, square, threads);
            EXPECT_EQ(square, expected_aa) << "in place";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    AroundThresholds, Multiply,
    testing::Values(Sizes{avx512_transform_threshold_limbs - 1, avx512_transform_threshold_limbs - 1},
                    Sizes{avx512_transform_threshold_limbs, 5 * avx512_transform_threshold_limbs},
                    Sizes{avx2_transform_threshold_limbs - 1, avx2_transform_threshold_limbs + 7},
                    Sizes{avx2_transform_threshold_limbs + 1, avx2_transform_threshold_limbs},
                    Sizes{threaded_karatsuba_threshold_limbs - 1, threaded_karatsuba_threshold_limbs - 1},
                    Sizes{threaded_karatsuba_threshold_limbs, threaded_karatsuba_threshold_limbs},
                    Sizes{2 * threaded_karatsuba_threshold_limbs + 1, threaded_karatsuba_threshold_limbs + 1},
                    Sizes{2 * threaded_karatsuba_threshold_limbs + 2, threaded_karatsuba_threshold_limbs + 1},
                    Sizes{threaded_toom3_threshold_limbs - 1, threaded_toom3_threshold_limbs - 1},
                    Sizes{threaded_toom3_threshold_limbs, threaded_toom3_threshold_limbs / 2 + 1},
                    Sizes{threaded_toom3_threshold_limbs + 2, threaded_toom3_threshold_limbs},
                    Sizes{one_thread_flint_threshold_limbs - 1, 3 * one_thread_flint_threshold_limbs},
                    Sizes{one_thread_flint_threshold_limbs, one_thread_flint_threshold_limbs},
                    Sizes{threaded_multiply_threshold_limbs - 1, threaded_multiply_threshold_limbs - 1},
                    Sizes{threaded_multiply_threshold_limbs, threaded_multiply_threshold_limbs},
                    Sizes{four_thread_multiply_limbs - 1, four_thread_multiply_limbs - 1},
                    Sizes{four_thread_multiply_limbs, four_thread_multiply_limbs},
                    Sizes{four_thread_multiply_limbs + 1, threaded_multiply_threshold_limbs},
                    Sizes{eight_thread_multiply_limbs, eight_thread_multiply_limbs - 3},
                    Sizes{3 * threaded_multiply_threshold_limbs, 2 * threaded_multiply_threshold_limbs + 1},
                    Sizes{all_thread_multiply_limbs + 5, threaded_multiply_threshold_limbs - 1}),
    [](const testing::TestParamInfo<Sizes>& info) {
        return std::to_string(info.param.a_limbs) + "_by_" + std::to_string(info.param.b_limbs);
    });

// Karatsuba's step and Toom-3's alone, at any sizes and thread counts:
// pieces of no limb, a smaller operand below the pieces, zero, every sign,
// and values at -1 and -2 of either sign.
using Step = void (*)(mpz_class&, const mpz_class&, const mpz_class&, unsigned);

class MultiplyStep : public testing::TestWithParam<Step> {};

TEST_P(MultiplyStep, AgreesWithGmpAtAnySize)
{
    const Step step = GetParam();
    gmp_randclass random(gmp_randinit_default);
    random.seed(7);
    const std::vector<long> sizes = {0, 1, 2, 3, 17, 64, 301};
    for (const long a_limbs : sizes) {
        for (const long b_limbs : sizes) {
            const mpz_class a = random.get_z_bits(a_limbs * GMP_NUMB_BITS);
            const mpz_class b = random.get_z_bits(b_limbs * GMP_NUMB_BITS);
            for (const int sign : {1, -1}) {
                const mpz_class signed_a = sign * a;
                for (const unsigned threads : {1U, 3U, 5U, 9U, 15U}) {
                    mpz_class product;
                    step(product, signed_a, b, threads);
                    ASSERT_EQ(product, signed_a * b) << a_limbs << " by " << b_limbs << " limbs, sign "
                                                     << sign << ", " << threads << " threads";
                    mpz_class square = signed_a;
                    step(square, square, square, threads);
                    ASSERT_EQ(square, a * a)
                        << a_limbs << " limbs squared, sign " << sign << ", " << threads << " threads";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, MultiplyStep, testing::Values(&karatsuba_multiply, &toom3_multiply),
                         [](const testing::TestParamInfo<Step>& info) {
                             return info.param == &karatsuba_multiply ? "Karatsuba" : "Toom3";
                         });

// Products and remainders modulo F = 2^(64 m) + 1 against GMP's, for
// operands below F and of up to three times its size, and for the values at
// which the alternating sums of m-limb chunks wrap: 2^(64m), F, 2^(128m)...
struct Modulus {
    std::size_t at_least_limbs;
    long a_limbs;
    long b_limbs;
};

class MultiplyModulo : public testing::TestWithParam<Modulus> {};

TEST_P(MultiplyModulo, AgreesWithGmp)
{
    const auto [at_least, a_limbs, b_limbs] = GetParam();
    const std::size_t m = modulus_limbs(at_least);
    ASSERT_GE(m, at_least);
    if (at_least >= static_cast<std::size_t>(modulo_depth_threshold_limbs)) {
        EXPECT_LE(static_cast<double>(m - at_least), static_cast<double>(at_least) * modulo_max_padding);
    }
    const auto bits = static_cast<mp_bitcnt_t>(m * GMP_NUMB_BITS);
    mpz_class power; // 2^(64m)
    mpz_setbit(power.get_mpz_t(), bits);
    const mpz_class modulus = power + 1;
    gmp_randclass random(gmp_randinit_default);
    random.seed(static_cast<unsigned long>(a_limbs * 7 + b_limbs));
    const std::vector<mpz_class> values = {random.get_z_bits(a_limbs * GMP_NUMB_BITS),
                                           random.get_z_bits(b_limbs * GMP_NUMB_BITS),
                                           0,
                                           1,
                                           power - 1,
                                           power,
                                           modulus,
                                           power * power - 1,
                                           power * power,
                                           power * power + power - 1,
                                           modulus - 1};
    for (const mpz_class& x : values) {
        mpz_class reduced;
        reduce_modulo(reduced, x, m);
        EXPECT_EQ(reduced, mpz_class(x % modulus))
            << "reduced, " << mpz_sizeinbase(x.get_mpz_t(), 2) << " bits";
        for (const mpz_class& y : values) {
            mpz_class product;
            multiply_modulo(product, x, y, m);
            ASSERT_EQ(product, mpz_class(x * y % modulus))
                << mpz_sizeinbase(x.get_mpz_t(), 2) << " by " << mpz_sizeinbase(y.get_mpz_t(), 2) << " bits";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MultiplyModulo,
    // FLINT's own depth below modulo_depth_threshold_limbs, ours
    // from there: m padded, as it is, and padded for a step shallower.
    testing::Values(Modulus{1, 1, 2}, Modulus{100, 100, 70},
                    Modulus{modulo_depth_threshold_limbs - 1, modulo_depth_threshold_limbs - 1,
                            modulo_depth_threshold_limbs - 1000},
                    Modulus{modulo_depth_threshold_limbs, modulo_depth_threshold_limbs,
                            modulo_depth_threshold_limbs},
                    Modulus{16384, 16384, 12000}, Modulus{30000, 30000, 90000}, Modulus{33000, 33000, 30000}),
    [](const testing::TestParamInfo<Modulus>& info) {
        return std::to_string(info.param.at_least_limbs) + "_limbs_" + std::to_string(info.param.a_limbs) +
               "_by_" + std::to_string(info.param.b_limbs);
    });

// The engine's mpn_mul_n squares where one operand comes twice and passes
// the others to GMP's: sizes from GMP's schoolbook range to its FFT's.
TEST(ProcessProduct, AgreesWithGmpAliasedOrNot)
{
    gmp_randclass random(gmp_randinit_default);
    for (const mp_size_t limbs : {1L, 2L, 31L, 130L, 2000L, 40000L}) {
        const mpz_class a = random.get_z_bits(limbs * GMP_NUMB_BITS) | 1;
        const mpz_class b = random.get_z_bits(limbs * GMP_NUMB_BITS) | 1;
        std::vector<mp_limb_t> a_limbs(static_cast<std::size_t>(limbs));
        std::vector<mp_limb_t> b_limbs(static_cast<std::size_t>(limbs));
        mpz_export(a_limbs.data(), nullptr, -1, sizeof(mp_limb_t), 0, 0, a.get_mpz_t());
        mpz_export(b_limbs.data(), nullptr, -1, sizeof(mp_limb_t), 0, 0, b.get_mpz_t());
        std::vector<mp_limb_t> out(2 * static_cast<std::size_t>(limbs));
        const auto value = [&out] {
            mpz_class r;
            mpz_import(r.get_mpz_t(), out.size(), -1, sizeof(mp_limb_t), 0, 0, out.data());
            return r;
        };
        mpn_mul_n(out.data(), a_limbs.data(), a_limbs.data(), limbs);
        EXPECT_EQ(value(), a * a) << limbs << " limbs, one operand twice";
        mpn_mul_n(out.data(), a_limbs.data(), b_limbs.data(), limbs);
        EXPECT_EQ(value(), a * b) << limbs << " limbs, two operands";
    }
}

// Every executable that links the engine exports its mpn_mul_n, so FLINT's
// calls reach it: without that, its squares on one thread would lose to GMP's.
TEST(ProcessProduct, ReachesFlint)
{
    EXPECT_TRUE(flint_squares_by_sqr());
}

// FLINT gives the thread that starts its pool the pool as its own budget,
// which would make that thread's products on one thread (modulo 2^N + 1,
// by a kept transform) take FLINT's workers from the threads beside it.
TEST(MultiplyThreads, TheThreadThatStartsFlintKeepsNoWorkers)
{
    start_threaded_multiply();
    const Flint* library = loaded_flint();
    if (library == nullptr) {
        GTEST_SKIP() << "FLINT starts no pool with one CPU";
    }
    EXPECT_EQ(library->get_num_threads(), 1);
    gmp_randclass random(gmp_randinit_default);
    const mpz_class a = random.get_z_bits(2 * threaded_multiply_threshold_limbs * GMP_NUMB_BITS);
    mpz_class product;
    multiply(product, a, a + 1, 4);
    EXPECT_EQ(product, a * (a + 1));
    EXPECT_EQ(library->get_num_threads(), 1) << "after a product on several threads";
}

// Under a limit that no product fits, products on several threads take
// turns: each one alone still runs, and none waits forever.
TEST(MultiplyScratch, ProductsOverTheLimitTakeTurns)
{
    limit_multiply_scratch(1);
    gmp_randclass random(gmp_randinit_default);
    const long limbs = 2 * four_thread_multiply_limbs;
    std::vector<mpz_class> factors(4);
    for (mpz_class& factor : factors) {
        factor = random.get_z_bits(limbs * GMP_NUMB_BITS);
    }
    std::vector<mpz_class> products(factors.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < factors.size(); ++i) {
            threads.emplace_back([&, i] { multiply(products[i], factors[i], factors[(i + 1) % 4], 4); });
        }
    }
    limit_multiply_scratch(SIZE_MAX);
    for (std::size_t i = 0; i < factors.size(); ++i) {
        EXPECT_EQ(products[i], factors[i] * factors[(i + 1) % 4]) << "product " << i;
    }
}

} // namespace
