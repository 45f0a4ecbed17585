// The memory: how a term handles it (this header, the folder's entrance),
// the allocation functions (allocation.h), the region of large blocks
// (large_blocks.h) and the transforms' scratch budget (scratch.h).
#pragma once

#include <cstddef>

// How memory is handled while one large term is computed on `threads`
// threads, the plan for its digits made beside it, and its digits made: set
// by the constructor, put back by the destructor to what holds between
// terms, when the memory the term freed also goes back to the system. A
// class: the one scoped owner of settings that are process-wide by nature
// (malloc's, the region's, the scratch budget), so that no other code sets
// them and none is left from one term to the next.
class MemoryPolicy {
public:
    // The largest products take the transforms' scratch one after another
    // (scratch.h): at once, term_scratch_share of the term's own bytes,
    // which leaves room for the plan's products beside the one that makes
    // the term, and never less than scratch_floor_bytes
    // (engine/base/tuning.h). Large fresh blocks are backed at once on the
    // term's threads. With several threads and a term below
    // kept_heap_top_bytes, freed memory stays at the top of each heap
    // instead of going back to the system between steps.
    MemoryPolicy(std::size_t term_limbs, unsigned threads);
    ~MemoryPolicy();
    MemoryPolicy(const MemoryPolicy&) = delete;
    MemoryPolicy& operator=(const MemoryPolicy&) = delete;

    // For the conversion, once the term is computed: digits_scratch_share,
    // so that the conversion's products side by side stay below the peak
    // that the digits set.
    void for_digits();

private:
    std::size_t term_limbs_;
};
