// The pool's workers start as terms ask for them: a mid-size term starts
// only those its threads need, and a larger one later the others. Its own
// executable: no other test may have started the pool first.

#include "engine/base/tuning.h"
#include "engine/fibo.h"
#include "engine/term.h"
#include "engine/threads/threads.h"
#include "positions.h"
#include "threads_of_process.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string gmp_digits(std::int32_t position)
{
    mpz_class term;
    mpz_fib_ui(term.get_mpz_t(), static_cast<unsigned long>(position));
    return term.get_str();
}

TEST(PoolGrowth, AMidSizeTermStartsOnlyItsThreadsAndALargerOneTheOthers)
{
    const unsigned cpus = usable_cpus();
    if (cpus <= mid_term_threads) {
        GTEST_SKIP() << "needs more CPUs than a mid-size term's " << mid_term_threads << " threads";
    }
    ASSERT_EQ(start_engine([](std::int32_t) { std::abort(); }, [](const char*) { std::abort(); }), nullptr);
    const std::int32_t mid = position_of_limbs(all_cpus_term_threshold_limbs * 0.5);
    const std::int32_t large = position_of_limbs(all_cpus_term_threshold_limbs * 1.05);
    ASSERT_FALSE(small_term(mid));
    ASSERT_LT(static_cast<long>(fibo_limbs(mid)), all_cpus_term_threshold_limbs);
    ASSERT_GT(static_cast<long>(fibo_limbs(large)), all_cpus_term_threshold_limbs);
    ASSERT_EQ(term_threads(fibo_limbs(mid)), mid_term_threads);
    // A sanitizer may start a thread of its own with the first thread
    // created: that one is started and gone before the count.
    std::thread([] {}).join();
    const long before = threads_of_this_process();

    {
        Term term(mid);
        EXPECT_EQ(std::string(term.digits()), gmp_digits(mid));
    }
    // The pool's threads alone: the engine starts no other.
    EXPECT_EQ(threads_of_this_process(), before + mid_term_threads - 1);

    {
        Term term(large);
        EXPECT_EQ(std::string(term.digits()), gmp_digits(large));
    }
    EXPECT_EQ(threads_of_this_process(), before + static_cast<long>(cpus) - 1);
}

} // namespace
