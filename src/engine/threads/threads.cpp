#include "engine/threads/threads.h"

#include "engine/base/tuning.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

namespace {

// The largest mask asked for: far past any machine's CPUs.
constexpr int max_mask_cpus = 1 << 20;

// Thread stacks that fit in 1/stack_share_of_limit of the address-space
// limit, or SIZE_MAX without one.
std::size_t stacks_within_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    return static_cast<std::size_t>(limit.rlim_cur) / stack_share_of_limit / thread_stack_bytes;
}

} // namespace

// A mask of any size: a fixed cpu_set_t holds 1024 CPUs, and the system
// refuses it (EINVAL) on a machine with more, which then ran on one thread.
unsigned usable_cpus()
{
    for (int size = CPU_SETSIZE;; size *= 2) {
        cpu_set_t* mask = CPU_ALLOC(size);
        if (mask == nullptr) {
            return 1;
        }
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, mask);
        const int got = sched_getaffinity(0, bytes, mask);
        const int error = errno;
        const int count = got == 0 ? CPU_COUNT_S(bytes, mask) : 0;
        CPU_FREE(mask);
        if (got == 0) {
            return count > 0 ? static_cast<unsigned>(count) : 1U;
        }
        if (error != EINVAL || size >= max_mask_cpus) {
            return 1;
        }
    }
}

unsigned term_threads(std::size_t term_limbs)
{
    const unsigned cpus = usable_cpus();
    return static_cast<long>(term_limbs) < all_cpus_term_threshold_limbs ? std::min(cpus, mid_term_threads)
                                                                         : cpus;
}

std::size_t extra_threads()
{
    return std::min<std::size_t>(usable_cpus() - 1, stacks_within_limit() / 2);
}

bool address_space_limited()
{
    return stacks_within_limit() != SIZE_MAX;
}

void limit_thread_stacks()
{
    pthread_attr_t small_stacks;
    if (pthread_attr_init(&small_stacks) == 0) {
        pthread_attr_setstacksize(&small_stacks, thread_stack_bytes);
        pthread_setattr_default_np(&small_stacks);
        pthread_attr_destroy(&small_stacks);
    }
}
