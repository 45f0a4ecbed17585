// Fibo in process against GMP's mpz_fib_ui, on the machine's own CPUs, at
// positions on both sides of every threshold its steps cross.

#include "engine/fibo.h"
#include "engine/multiply.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

mpz_class reference(std::int32_t position)
{
    mpz_class term;
    mpz_fib_ui(term.get_mpz_t(), static_cast<unsigned long>(position));
    return term;
}

// The position whose term has about `limbs` limbs: F(n) has n log2(phi) bits.
std::int32_t position_of_limbs(long limbs)
{
    return static_cast<std::int32_t>(static_cast<double>(limbs) * GMP_NUMB_BITS /
                                     std::log2((1 + std::sqrt(5.0)) / 2));
}

TEST(Fibo, FirstTermsAndPositionsBelowThree)
{
    const std::vector<std::pair<std::int32_t, long>> table = {
        {1, 1},     {2, 1},           {3, 2}, {4, 3},  {10, 55},
        {20, 6765}, {46, 1836311903}, {0, 1}, {-5, 1}, {INT32_MIN, 1}};
    for (const auto& [position, term] : table) {
        EXPECT_EQ(Fibo(position), term) << "position " << position;
    }
}

TEST(Fibo, MatchesTheLibraryAtEveryPositionUpToAThousand)
{
    for (std::int32_t position = 1; position <= 1000; ++position) {
        ASSERT_EQ(Fibo(position), reference(position)) << "position " << position;
    }
}

// The last steps square F(k) of half the term's limbs; the term's own size
// decides its last multiplication.
TEST(Fibo, MatchesTheLibraryAroundEveryThreshold)
{
    for (const long limbs :
         {threaded_multiply_threshold_limbs, paired_squaring_threshold_limbs, four_thread_multiply_limbs}) {
        for (const long around : {2 * limbs, limbs}) {
            const std::int32_t position = position_of_limbs(around);
            for (const std::int32_t p : {position - 1, position, position + 1}) {
                ASSERT_EQ(Fibo(p), reference(p)) << "position " << p;
            }
        }
    }
}

} // namespace
