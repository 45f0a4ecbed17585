// multiply() against GMP's mpz_mul on both sides of each threshold, with
// signs, unequal sizes and an operand that is also the result.

#include "engine/multiply.h"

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
    for (const unsigned threads : {1U, 2U, 5U, 15U}) {
        mpz_class product;
        multiply(product, a, b, threads);
        EXPECT_EQ(product, expected_ab) << threads << " threads";
        multiply(product, b, a, threads);
        EXPECT_EQ(product, expected_ab) << threads << " threads, operands swapped";
        mpz_class square = a;
        multiply(square, square, square, threads);
        EXPECT_EQ(square, expected_aa) << threads << " threads, in place";
    }
}

INSTANTIATE_TEST_SUITE_P(
    AroundThresholds, Multiply,
    testing::Values(Sizes{threaded_multiply_threshold_limbs - 1, threaded_multiply_threshold_limbs - 1},
                    Sizes{threaded_multiply_threshold_limbs, threaded_multiply_threshold_limbs},
                    Sizes{four_thread_multiply_limbs + 1, threaded_multiply_threshold_limbs},
                    Sizes{eight_thread_multiply_limbs, eight_thread_multiply_limbs - 3},
                    Sizes{3 * threaded_multiply_threshold_limbs, 2 * threaded_multiply_threshold_limbs + 1},
                    Sizes{all_thread_multiply_limbs + 5, threaded_multiply_threshold_limbs - 1}),
    [](const testing::TestParamInfo<Sizes>& info) {
        return std::to_string(info.param.a_limbs) + "_by_" + std::to_string(info.param.b_limbs);
    });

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
