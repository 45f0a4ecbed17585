// The pool is sized to the affinity mask it finds when first used: one
// worker for each CPU in the mask but the caller's. Its own executable: any
// other test could have started the pool first.

#include "engine/threads/thread_pool.h"
#include "engine/threads/threads.h"
#include "threads_of_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sched.h>

namespace {

TEST(PoolSize, OneWorkerForEachCpuOfTheMaskButTheCallers)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    if (CPU_COUNT(&mask) < 3) {
        GTEST_SKIP() << "needs three CPUs, to narrow the mask to two of them";
    }
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; kept < 2; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) {
            CPU_SET(cpu, &two);
            ++kept;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    ASSERT_EQ(usable_cpus(), 2U);
    // A sanitizer may start a thread of its own with the first thread
    // created: that one is started and gone before the count.
    std::thread([] {}).join();
    const long before = threads_of_this_process();

    std::atomic<int> runs{0};
    TaskGroup group;
    for (int i = 0; i < 100; ++i) {
        group.run([&runs] { ++runs; });
    }
    group.wait();
    EXPECT_EQ(runs.load(), 100);
    EXPECT_EQ(threads_of_this_process(), before + 1);
}

} // namespace
