// The pool: every task runs exactly once, groups nest, and a wait returns
// only when its own group is done. Run under ThreadSanitizer in CI.

#include "engine/threads/thread_pool.h"
#include "engine/threads/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

TEST(ThreadPool, UsableCpusIsAtLeastOne)
{
    EXPECT_GE(usable_cpus(), 1U);
}

TEST(ThreadPool, WaitWithNothingQueuedReturns)
{
    TaskGroup group;
    group.wait();
}

TEST(ThreadPool, RunsEveryTaskExactlyOnce)
{
    std::vector<std::atomic<int>> runs(1000);
    TaskGroup group;
    for (auto& count : runs) {
        group.run([&count] { ++count; });
    }
    group.wait();
    for (const auto& count : runs) {
        ASSERT_EQ(count.load(), 1);
    }
}

// A tree of tasks that queue more tasks, as the conversion's nodes do, and of
// groups waited on inside tasks, as the paired squarings do.
void spread(TaskGroup& group, std::atomic<int>& leaves, int depth)
{
    if (depth == 0) {
        ++leaves;
        return;
    }
    group.run([&group, &leaves, depth] { spread(group, leaves, depth - 1); });
    TaskGroup inner;
    std::atomic<int> inner_done{0};
    inner.run([&inner_done] { ++inner_done; });
    inner.wait();
    ASSERT_EQ(inner_done.load(), 1);
    spread(group, leaves, depth - 1);
}

TEST(ThreadPool, TasksQueueTasksAndWaitOnGroupsOfTheirOwn)
{
    std::atomic<int> leaves{0};
    TaskGroup group;
    spread(group, leaves, 10);
    group.wait();
    EXPECT_EQ(leaves.load(), 1 << 10);
}

} // namespace
