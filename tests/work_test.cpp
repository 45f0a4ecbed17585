// The cost model against the work done: what the term and its conversion add
// to the meter is what fibo_work and decimal_work said beforehand, so the
// progress line ends at its total, neither short of it nor past it.

#include "engine/base/work.h"
#include "engine/decimal/cost.h"
#include "engine/decimal/decimal.h"
#include "engine/fibo.h"
#include "engine/threads/thread_pool.h"
#include "engine/threads/threads.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Each addition to the meter is rounded to a whole unit.
constexpr double rounding_share = 1e-3;

const std::vector<std::int32_t> positions{1000, 100000, 1000000, 10000000, 30000000};

TEST(Work, TheTermAddsWhatTheModelSaid)
{
    for (const std::int32_t position : positions) {
        const double expected = fibo_work(position, term_threads(fibo_limbs(position)));
        const double before = work_snapshot().done;
        const mpz_class term = Fibo(position);
        EXPECT_NEAR(work_snapshot().done - before, expected, expected * rounding_share + 1)
            << "position " << position;
    }
}

class ConversionWork : public testing::TestWithParam<unsigned> {};

TEST_P(ConversionWork, TheConversionAndItsPlanAddWhatTheModelSaid)
{
    const unsigned threads = GetParam();
    for (const std::int32_t position : positions) {
        mpz_class term;
        mpz_fib_ui(term.get_mpz_t(), static_cast<unsigned long>(position));
        const std::size_t digits = mpz_sizeinbase(term.get_mpz_t(), 10);
        const double expected = decimal_work(digits, threads);
        const double before = work_snapshot().done;
        {
            DecimalPlan plan(digits, threads);
            const DecimalText text = to_decimal(std::move(term), plan);
            EXPECT_FALSE(text.digits.empty());
        }
        EXPECT_NEAR(work_snapshot().done - before, expected, expected * rounding_share + 1)
            << "position " << position << " on " << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, ConversionWork, testing::Values(1U, 2U, 3U, 8U, 15U));

} // namespace
