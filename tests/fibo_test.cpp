// Fibo in process against GMP's mpz_fib_ui, on the machine's own CPUs, at
// positions on both sides of every threshold its steps cross.

#include "engine/arithmetic/multiply.h"
#include "engine/fibo.h"
#include "positions.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

mpz_class reference(std::int32_t position)
{
    mpz_class term;
    mpz_fib_ui(term.get_mpz_t(), static_cast<unsigned long>(position));
    return term;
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
        EXPECT_EQ(Fibo(position), reference(position)) << "position " << position;
    }
}

// The last steps square F(k) of half the term's limbs; the term's own size
// decides its last multiplication.
TEST(Fibo, MatchesTheLibraryAroundEveryThreshold)
{
    for (const long limbs :
         {threaded_transform_threshold_limbs, paired_squaring_threshold_limbs, transform_step_max_limbs}) {
        for (const long around : {2 * limbs, limbs}) {
            const std::int32_t position = position_of_limbs(static_cast<double>(around));
            for (const std::int32_t p : {position - 1, position, position + 1}) {
                EXPECT_EQ(Fibo(p), reference(p)) << "position " << p;
            }
        }
    }
}

// Both are known before the term: too small a count would overflow the
// conversion's buffer, and the memory limit is set from the limbs.
TEST(Fibo, CountsOfDigitsAndLimbsAreAtMostOneAbove)
{
    std::vector<std::int32_t> positions = {1, 2, 3, 4, 5, 6, 7, 45, 46, 47, 93, 94};
    for (std::int32_t position = 100; position < 2000000; position = position * 3 + 1) {
        positions.push_back(position);
    }
    for (const std::int32_t position : positions) {
        const mpz_class term = reference(position);
        const std::string text = term.get_str();
        EXPECT_GE(fibo_digits(position), text.size()) << "position " << position;
        EXPECT_LE(fibo_digits(position), text.size() + 1) << "position " << position;
        EXPECT_GE(fibo_limbs(position), mpz_size(term.get_mpz_t())) << "position " << position;
        EXPECT_LE(fibo_limbs(position), mpz_size(term.get_mpz_t()) + 1) << "position " << position;
    }
}

} // namespace
