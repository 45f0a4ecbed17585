// The cost model against the work done: what a term and its conversion add
// to the progress line's meter is the total the model gave the term before
// it began, so the line ends at 100%, neither short of it nor stuck there.

#include "engine/base/work.h"
#include "engine/decimal/decimal.h"
#include "engine/fibo.h"
#include "engine/term.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Each addition to the meter is rounded to a whole unit.
constexpr double rounding_share = 1e-3;

// The first two are small terms, with no share to show.
const std::vector<std::int32_t> positions{1000, 100000, 1000000, 10000000, 30000000};

TEST(Work, ATermAddsItsTotalByTheTimeItsDigitsAreOut)
{
    for (const std::int32_t position : positions) {
        const double before = work_snapshot().done;
        Term term(position);
        EXPECT_FALSE(term.digits().empty());
        const double added = work_snapshot().done - before;
        const double total = term.total_work();
        if (small_term(position)) {
            EXPECT_EQ(total, 0);
            EXPECT_EQ(term.share_done(0), 0);
            continue;
        }
        EXPECT_NEAR(added, total, total * rounding_share + 1) << "position " << position;
        EXPECT_GT(total, 0) << "position " << position;
        EXPECT_NEAR(term.share_done(0), 1, rounding_share) << "position " << position;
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
        const double before = work_snapshot().done;
        double expected = 0;
        {
            DecimalPlan plan(digits, threads);
            expected = plan.work();
            const DecimalText text = to_decimal(std::move(term), plan);
            EXPECT_FALSE(text.digits.empty());
        }
        EXPECT_NEAR(work_snapshot().done - before, expected, expected * rounding_share + 1)
            << "position " << position << " on " << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, ConversionWork, testing::Values(1U, 2U, 3U, 8U, 15U));

} // namespace
