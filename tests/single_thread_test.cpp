// No thread is started below the thresholds, nor at any size when the
// process may use one CPU only. Its own executable: any other test could have
// started the pool first.

#include "engine/decimal/decimal.h"
#include "engine/fibo.h"
#include "engine/term.h"
#include "engine/threads/threads.h"
#include "threads_of_process.h"

#include <gtest/gtest.h>

#include <sched.h>

namespace {

TEST(SingleThread, SmallTermsStartNoThread)
{
    const mpz_class term = Fibo(300000);
    EXPECT_EQ(to_decimal(term, usable_cpus()).digits, term.get_str());
    EXPECT_EQ(threads_of_this_process(), 1);
}

TEST(SingleThread, OneUsableCpuStartsNoThreadAtAnySize)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    ASSERT_EQ(usable_cpus(), 1U);
    const mpz_class term = Fibo(10000000);
    EXPECT_EQ(to_decimal(term, usable_cpus()).digits, term.get_str());
    EXPECT_EQ(threads_of_this_process(), 1);

    // As the dialogue takes a term, with its memory policy and its plan.
    Term resp(10000001);
    mpz_class expected;
    mpz_fib_ui(expected.get_mpz_t(), 10000001);
    EXPECT_EQ(resp.digits(), expected.get_str());
    EXPECT_EQ(threads_of_this_process(), 1);
}

} // namespace
