// The pool: every task runs exactly once, groups nest, and a wait returns
// only when its own group is done. Run under ThreadSanitizer in CI.

#include "engine/threads/thread_pool.h"
#include "engine/threads/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sched.h>

namespace {

// The CPUs the system lists for this process (/proc/self/status's
// Cpus_allowed_list, as "0-3,8,10-11"), counted apart from the mask.
unsigned listed_cpus()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Cpus_allowed_list:", 0) != 0) {
            continue;
        }
        unsigned count = 0;
        std::istringstream ranges(line.substr(line.find(':') + 1));
        for (std::string range; std::getline(ranges, range, ',');) {
            const std::size_t dash = range.find('-');
            const unsigned first = std::stoul(range.substr(0, dash));
            const unsigned last = dash == std::string::npos ? first : std::stoul(range.substr(dash + 1));
            count += last - first + 1;
        }
        return count;
    }
    return 0;
}

// On the whole mask and on a part of it, as taskset would leave it.
TEST(ThreadPool, UsableCpusAreTheCpusTheSystemLists)
{
    EXPECT_EQ(usable_cpus(), listed_cpus());
    cpu_set_t whole;
    ASSERT_EQ(sched_getaffinity(0, sizeof whole, &whole), 0);
    cpu_set_t first;
    CPU_ZERO(&first);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &whole) != 0) {
            CPU_SET(cpu, &first);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof first, &first), 0);
    EXPECT_EQ(usable_cpus(), 1U);
    EXPECT_EQ(listed_cpus(), 1U);
    ASSERT_EQ(sched_setaffinity(0, sizeof whole, &whole), 0);
    EXPECT_EQ(usable_cpus(), listed_cpus());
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
