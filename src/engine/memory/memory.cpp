#include "engine/memory/memory.h"

#include "engine/base/tuning.h"
#include "engine/memory/allocation.h"
#include "engine/memory/large_blocks.h"
#include "engine/memory/scratch.h"

#include <gmp.h>

#include <algorithm>
#include <cstdint>

#include <malloc.h>

namespace {

// The transforms' scratch at once: `share` of the term's own bytes, never
// below the floor. Waiting for scratch only costs time where the memory is
// small anyway, hence the floor.
void limit_scratch_for(std::size_t term_limbs, double share)
{
    const auto scratch = static_cast<double>(term_limbs * sizeof(mp_limb_t)) * share;
    limit_multiply_scratch(std::max(static_cast<std::size_t>(scratch), scratch_floor_bytes));
}

} // namespace

// Below kept_heap_top_bytes glibc would give back all but its threshold of
// each heap's top and fault it in again at the next step; above, the heaps
// would keep too much at the peak.
MemoryPolicy::MemoryPolicy(std::size_t term_limbs, unsigned threads) : term_limbs_(term_limbs)
{
    const std::size_t term_bytes = term_limbs * sizeof(mp_limb_t);
    limit_scratch_for(term_limbs, term_scratch_share);
    populate_large_blocks_on(threads);
    if (threads > 1 && term_bytes < kept_heap_top_bytes) {
        mallopt(M_TRIM_THRESHOLD, static_cast<int>(kept_heap_top_bytes));
    }
}

void MemoryPolicy::for_digits()
{
    limit_scratch_for(term_limbs_, digits_scratch_share);
}

// From trimmed_after_term_bytes: a smaller term never took near the 64 MB an
// idle dialogue may keep, and its cycle stays cheap.
MemoryPolicy::~MemoryPolicy()
{
    limit_multiply_scratch(SIZE_MAX);
    populate_large_blocks_on(1);
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(heap_trim_threshold_bytes));
    if (term_limbs_ * sizeof(mp_limb_t) >= trimmed_after_term_bytes) {
        malloc_trim(0);
        trim_large_blocks();
    }
}
