// One task queue, one lock and one condition variable: tasks are coarse
// (whole multiplications, whole conversions of thousands of digits), so
// nothing finer pays off. Waiting threads sleep; nobody spins. A waiting
// thread runs its own group's queued tasks, so a group is always finished,
// even when no worker could be started.

#include "engine/thread_pool.h"

#include "engine/threads.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

struct Pool {
    struct Queued {
        std::function<void()> task;
        // cppcheck-suppress unusedStructMember ; read through queue.front()
        TaskGroup* group;
    };

    std::mutex lock;
    std::condition_variable changed; // a task was queued, or a group finished
    std::deque<Queued> queue;
    std::once_flag started;

    // Runs the queued task at `at`. The caller holds `held`; it is released
    // while the task runs.
    void run_one(std::unique_lock<std::mutex>& held, const std::deque<Queued>::iterator& at)
    {
        TaskGroup* const group = at->group;
        {
            // Gone before the group hears of it: what it holds may be the waiter's.
            const std::function<void()> task = std::move(at->task);
            queue.erase(at);
            held.unlock();
            task();
        }
        held.lock();
        if (--group->pending_ == 0) {
            changed.notify_all();
        }
    }

    void work()
    {
        std::unique_lock held(lock);
        for (;;) {
            changed.wait(held, [this] { return !queue.empty(); });
            run_one(held, queue.begin());
        }
    }

    // The waiting thread is one of the CPUs' threads, so one fewer worker.
    void start()
    {
        const std::size_t wanted = extra_threads();
        for (std::size_t i = 0; i < wanted; ++i) {
            try {
                std::thread(&Pool::work, this).detach();
            } catch (const std::exception&) {
                break; // no room for another thread: the ones started do the work
            }
        }
    }
};

namespace {

// Never destroyed: the workers sleep until the process ends, and joining them
// at exit would race with an exit from any thread.
Pool& pool()
{
    static Pool* const instance = new Pool; // NOLINT(cppcoreguidelines-owning-memory)
    return *instance;
}

} // namespace

void TaskGroup::run(std::function<void()> task)
{
    Pool& p = pool();
    std::call_once(p.started, [&p] { p.start(); });
    {
        const std::scoped_lock held(p.lock);
        ++pending_;
        p.queue.push_back({std::move(task), this});
    }
    // All, not one: the one woken could be a waiter whose group is done.
    p.changed.notify_all();
}

void TaskGroup::wait()
{
    Pool& p = pool();
    std::unique_lock held(p.lock);
    while (pending_ != 0) {
        // Only this group's own tasks: one of another group could be long
        // and hold up the waiter's caller.
        const auto own = std::find_if(p.queue.begin(), p.queue.end(),
                                      [this](const Pool::Queued& queued) { return queued.group == this; });
        if (own != p.queue.end()) {
            p.run_one(held, own);
        } else {
            p.changed.wait(held);
        }
    }
}
