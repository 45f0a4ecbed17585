/*
 * Each claim waits on one mutex-guarded byte count until its bytes fit, and its destructor gives
 * them back.
 */
#include "engine/memory/scratch.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace {

struct ScratchBudget {
    std::mutex mutex;
    std::condition_variable freed;
    std::size_t in_use = 0;
    std::size_t limit = SIZE_MAX;
};
ScratchBudget scratch_budget;

} // namespace

ScratchClaim::ScratchClaim(std::size_t bytes) : bytes_(bytes)
{
    std::unique_lock lock(scratch_budget.mutex);
    scratch_budget.freed.wait(lock, [this] {
        // With a limit of 100, a claim of 150 enters once in_use is 0, rather than waiting
        // forever.
        return scratch_budget.in_use == 0 || scratch_budget.in_use + bytes_ <= scratch_budget.limit;
    });
    scratch_budget.in_use += bytes_;
}

ScratchClaim::~ScratchClaim()
{
    {
        const std::scoped_lock lock(scratch_budget.mutex);
        scratch_budget.in_use -= bytes_;
    }
    // Wakes all, as waiters differ in size and a single one woken might still not fit.
    scratch_budget.freed.notify_all();
}

void limit_multiply_scratch(std::size_t bytes)
{
    {
        const std::scoped_lock lock(scratch_budget.mutex);
        // Claims already held stay, even above a lowered limit.
        scratch_budget.limit = bytes;
    }
    scratch_budget.freed.notify_all();
}
