// multiply() against GMP's mpz_mul on both sides of each threshold, with
// signs, unequal sizes and an operand that is also the result; the steps of
// Karatsuba and Toom-3 alone; products that wait for the scratch budget.

#include "engine/arithmetic/multiply.h"
#include "engine/memory/scratch.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each case builds operands with GMP's random generator, takes the expected product from GMP's own
// operators and requires the engine's result to equal it. The first parameterized suite goes
// through multiply() with chosen pairs of sizes, the second calls one step directly through a
// function pointer, and the last test runs four products at once under a tiny scratch limit. That
// limit outlives the call that sets it, so the last test lifts it again once its threads have
// joined.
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
    // Random bits may begin with zeros, which would leave a number shorter than asked and on the
    // wrong side of a threshold. Setting the top bit fixes the size: for 2 limbs of 64 bits, bit
    // 127.
    mpz_setbit(a.get_mpz_t(), a_limbs * GMP_NUMB_BITS - 1); // exactly a_limbs
    // Adding 1 before the negation keeps b from being zero, so b is always negative and a * b
    // always has a sign to get right.
    const mpz_class b = -mpz_class(random.get_z_bits(b_limbs * GMP_NUMB_BITS) + 1);
    const mpz_class expected_ab = a * b;
    const mpz_class expected_aa = a * a;
    for (const unsigned threads : {1U, 2U, 3U, 5U, transform_step_threads, 15U}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        mpz_class product;
        multiply(product, a, b, threads);
        EXPECT_EQ(product, expected_ab);
        multiply(product, b, a, threads);
        EXPECT_EQ(product, expected_ab) << "operands swapped";
        // A copy, because the product overwrites its operand and a is needed again for the next
        // thread count.
        mpz_class square = a;
        multiply(square, square, square, threads);
        EXPECT_EQ(square, expected_aa) << "in place";
    }
}

// Most pairs sit one limb below a threshold, at it or just above it. With T the Karatsuba
// threshold, 2T + 1 by T + 1 and 2T + 2 by T + 1 both have a smaller operand of exactly half the
// larger, rounded up.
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
                    Sizes{threaded_transform_threshold_limbs - 1, threaded_transform_threshold_limbs - 1},
                    Sizes{threaded_transform_threshold_limbs, 3 * threaded_transform_threshold_limbs},
                    Sizes{transform_step_max_limbs - 1, transform_step_max_limbs - 3},
                    Sizes{transform_step_max_limbs, transform_step_max_limbs / 2 + 1},
                    Sizes{transform_step_max_limbs + 5, threaded_transform_threshold_limbs - 1}),
    [](const testing::TestParamInfo<Sizes>& info) {
        // GoogleTest takes only letters, digits and underscores in these names and refuses
        // duplicates, so the same pair of sizes must not be listed twice.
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
    // Size 0 asks for no bits and gives the value zero. Seven sizes by seven, two signs and five
    // thread counts make 490 products for each step, and as many squares.
    const std::vector<long> sizes = {0, 1, 2, 3, 17, 64, 301};
    for (const long a_limbs : sizes) {
        for (const long b_limbs : sizes) {
            const mpz_class a = random.get_z_bits(a_limbs * GMP_NUMB_BITS);
            const mpz_class b = random.get_z_bits(b_limbs * GMP_NUMB_BITS);
            // The sign goes to a alone, since b is never negative; the square of signed_a is
            // therefore compared with a * a for both signs.
            for (const int sign : {1, -1}) {
                const mpz_class signed_a = sign * a;
                for (const unsigned threads : {1U, 3U, 5U, 9U, 15U}) {
                    mpz_class product;
                    step(product, signed_a, b, threads);
                    EXPECT_EQ(product, signed_a * b) << a_limbs << " by " << b_limbs << " limbs, sign "
                                                     << sign << ", " << threads << " threads";
                    mpz_class square = signed_a;
                    step(square, square, square, threads);
                    EXPECT_EQ(square, a * a)
                        << a_limbs << " limbs squared, sign " << sign << ", " << threads << " threads";
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, MultiplyStep, testing::Values(&karatsuba_multiply, &toom3_multiply),
                         [](const testing::TestParamInfo<Step>& info) {
                             // Any pointer but Karatsuba's is named Toom3, so a third step in the
                             // list needs a name of its own here.
                             return info.param == &karatsuba_multiply ? "Karatsuba" : "Toom3";
                         });

// Under a limit that no product fits, products on several threads take
// turns: each one alone still runs, and none waits forever.
TEST(MultiplyScratch, ProductsOverTheLimitTakeTurns)
{
    limit_multiply_scratch(1);
    gmp_randclass random(gmp_randinit_default);
    const long limbs = 2 * threaded_transform_threshold_limbs;
    std::vector<mpz_class> factors(4);
    for (mpz_class& factor : factors) {
        factor = random.get_z_bits(limbs * GMP_NUMB_BITS);
    }
    // Sized before any thread starts, so that no element moves while a thread writes to its own.
    std::vector<mpz_class> products(factors.size());
    {
        // The inner block joins the threads: each jthread's destructor waits for its product. Only
        // after that may the limit change and the products be read. A product that waited forever
        // would hang the test here instead of failing an expectation.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < factors.size(); ++i) {
            // Neighbours are paired in a ring, 0 by 1, 1 by 2, 2 by 3 and 3 by 0, so each factor
            // is read by two threads at once. The index is captured by value because the loop goes
            // on changing i; the 4 in the remainder must match the number of factors.
            threads.emplace_back([&, i] { multiply(products[i], factors[i], factors[(i + 1) % 4], 4); });
        }
    }
    // Lifted before the checks, so that tests run later in the same process do not inherit the
    // limit of 1.
    limit_multiply_scratch(SIZE_MAX);
    for (std::size_t i = 0; i < factors.size(); ++i) {
        EXPECT_EQ(products[i], factors[i] * factors[(i + 1) % 4]) << "product " << i;
    }
}

} // namespace
