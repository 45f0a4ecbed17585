// The engine's worker threads: one pool for the whole process, of at most
// one worker for each CPU the process may run on but the caller's
// (engine/threads/threads.h). Workers start when asked for, or all of them when the
// first task is queued, so work that never asks for a thread never starts
// one.
#pragma once

#include <cstddef>
#include <functional>

// Tasks queued on the pool and waited for together (fork and join). A group
// is the one counter such a join needs, hence a class.
class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup() { wait(); }

    // Queues the task. It runs on a worker, or on a thread that waits on a
    // group, whichever is free first. The first time, starts every worker
    // unless start_workers came first; a worker that cannot be started is
    // done without, down to none, when the waiting thread runs every task
    // itself.
    void run(std::function<void()> task);

    // Returns once every task of this group has run. Meanwhile it runs this
    // group's queued tasks itself, and sleeps when none is queued.
    void wait();

private:
    friend struct Pool;
    std::size_t pending_ = 0; // guarded by the pool's lock
    unsigned waiters_ = 0;    // asleep in wait(); guarded by the pool's lock
};

// Starts workers until the pool has `count` of them, at most
// extra_threads(); none ever ends. A term asks for those its threads need
// (engine/threads/threads.h), and a larger term later for more.
void start_workers(std::size_t count);

// Runs work(i) for each i in [0, count), the first on the calling thread and
// the others queued on the pool, and returns once all of them have run.
void run_each(std::size_t count, const std::function<void(std::size_t)>& work);
