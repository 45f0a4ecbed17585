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

#include <algorithm>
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

// On any machine: with one CPU no worker ever starts; with up to
// mid_term_threads the mid-size term starts them all; with more, it starts
// only its own and the larger term the rest. A small term starts none.
TEST(PoolGrowth, EachTermStartsOnlyTheWorkersOfItsThreads)
{
    const unsigned cpus = usable_cpus();
    ASSERT_EQ(start_engine([](std::int32_t) { std::abort(); }, [](const char*) { std::abort(); }), nullptr);
    const std::int32_t small = 1000;
    const std::int32_t mid = position_of_limbs(all_cpus_term_threshold_limbs * 0.5);
    const std::int32_t large = position_of_limbs(all_cpus_term_threshold_limbs * 1.05);
    ASSERT_TRUE(small_term(small));
    ASSERT_FALSE(small_term(mid));
    ASSERT_LT(static_cast<long>(fibo_limbs(mid)), all_cpus_term_threshold_limbs);
    ASSERT_GT(static_cast<long>(fibo_limbs(large)), all_cpus_term_threshold_limbs);
    const unsigned mid_threads = std::min(cpus, mid_term_threads);
    ASSERT_EQ(term_threads(fibo_limbs(mid)), mid_threads);
    ASSERT_EQ(term_threads(fibo_limbs(large)), cpus);
    // A sanitizer may start a thread of its own with the first thread
    // created: that one is started and gone before the count.
    std::thread([] {}).join();
    const long before = threads_of_this_process();

    const struct {
        std::int32_t position;
        long workers; // the pool's after the term
    } steps[] = {{small, 0}, {mid, static_cast<long>(mid_threads) - 1}, {large, static_cast<long>(cpus) - 1}};
    for (const auto& step : steps) {
        {
            Term term(step.position);
            EXPECT_EQ(std::string(term.digits()), gmp_digits(step.position)) << "position " << step.position;
        }
        // The pool's threads alone: the engine starts no other.
        EXPECT_EQ(threads_of_this_process(), before + step.workers) << "after position " << step.position;
    }
}

} // namespace
