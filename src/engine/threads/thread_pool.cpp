// One task queue and one lock: tasks are coarse (whole multiplications,
// whole conversions of thousands of digits), so nothing finer pays off.
// Waiting threads sleep; nobody spins. A queued task wakes one idle worker,
// the one idle the shortest time, and the waiter of its group, which runs
// its own group's queued tasks: so a group is always finished, even when no
// worker could be started.

#include "engine/threads/thread_pool.h"

#include "engine/threads/threads.h"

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

    // A worker asleep, until a task is queued for it.
    struct Idle {
        std::condition_variable wake;
        bool woken = false; // guarded by lock
    };

    std::mutex lock;
    std::condition_variable changed; // for the waiters: a group finished, or queued a task
    std::deque<Queued> queue;
    // Last in, first woken: work stays on the threads already running, whose
    // caches and heaps are warm. Waking them all for each task cost more CPU
    // time than the tasks at mid sizes, and waking them in turn spread the
    // freed memory over every thread's heap.
    std::vector<Idle*> idle;
    std::once_flag first_task;

    std::mutex starting;     // held while workers start, apart from `lock`
    std::size_t workers = 0; // started; guarded by starting
    bool asked = false;      // whether start_workers has been called; guarded by starting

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
        Idle self; // lives as long as the thread: the workers never end
        std::unique_lock held(lock);
        for (;;) {
            while (queue.empty()) {
                self.woken = false;
                idle.push_back(&self);
                self.wake.wait(held, [&self] { return self.woken; });
            }
            run_one(held, queue.begin());
        }
    }

    // The idle worker to wake for a task just queued, if any. The caller
    // holds the lock.
    Idle* take_idle()
    {
        if (idle.empty()) {
            return nullptr;
        }
        Idle* const worker = idle.back();
        idle.pop_back();
        worker->woken = true;
        return worker;
    }

    // Starts workers up to `count`, at most extra_threads(): the waiting
    // thread is one of the CPUs' threads, so one fewer than the CPUs. The
    // first task starts them all unless they were asked for (`asking`).
    void start(std::size_t count, bool asking)
    {
        const std::scoped_lock held(starting);
        if (!asking && asked) {
            return;
        }
        asked = asked || asking;
        const std::size_t wanted = std::min(count, extra_threads());
        if (wanted <= workers) {
            return;
        }
        {
            // A worker that grew the list would make its own malloc arena as
            // it starts, which takes the address space's lock the next start
            // needs.
            const std::scoped_lock guard(lock);
            idle.reserve(wanted);
        }
        for (; workers < wanted; ++workers) {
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
    std::call_once(p.first_task, [&p] { p.start(extra_threads(), false); });
    Pool::Idle* worker = nullptr;
    bool waited_on = false;
    {
        const std::scoped_lock held(p.lock);
        ++pending_;
        p.queue.push_back({std::move(task), this});
        worker = p.take_idle();
        waited_on = waiters_ != 0;
    }
    if (worker != nullptr) {
        worker->wake.notify_one();
    }
    if (waited_on) {
        p.changed.notify_all();
    }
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
            ++waiters_;
            p.changed.wait(held);
            --waiters_;
        }
    }
}

void start_workers(std::size_t count)
{
    pool().start(count, true);
}

void run_each(std::size_t count, const std::function<void(std::size_t)>& work)
{
    TaskGroup others;
    for (std::size_t i = 1; i < count; ++i) {
        others.run([&work, i] { work(i); });
    }
    if (count > 0) {
        work(0);
    }
    others.wait();
}
