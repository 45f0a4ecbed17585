#include "engine/memory/allocation.h"

#include "engine/base/tuning.h"
#include "engine/memory/large_blocks.h"
#include "engine/threads/thread_pool.h"
#include "engine/threads/threads.h"

#include <gmp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <malloc.h>
#include <sys/mman.h>

namespace {

// Blocks from large_block_bytes up come from a region of their own, on 2 MB
// pages (engine/memory/large_blocks.h). The transform walks its arrays in long
// strides from all threads at once: with 4 KB pages the first touches queue
// on one page-table lock and the strides miss the TLB.
//
// Under an address-space limit, which the region's reservation would take
// whole, they stay with malloc. Then, with several threads, blocks from
// returned_block_bytes up go back to the system when freed, and are asked
// to be backed by 2 MB pages where the system allows it. glibc's own
// threshold rises with the blocks freed, up to 32 MB, and then keeps freed
// numbers in its heaps, which raises the peak at large positions. On one
// CPU it would cost time, and the peak there is GMP's own anyway.
bool several_cpus = false; // in the mask at start, set before any thread starts
bool large_region = false; // the region is reserved, set before any thread starts

void* advised(void* memory, std::size_t size)
{
    if (memory != nullptr) {
        use_huge_pages(memory, size);
    }
    return memory;
}

// Set by the memory policy from any thread, read by the hooks on any thread.
std::atomic<unsigned> populating_threads{1};

// A large block of the region, backed now when the policy asks it.
void* populated(void* block, std::size_t size)
{
    const unsigned threads = populating_threads.load(std::memory_order_relaxed);
    if (block != nullptr && threads > 1 && size >= populated_block_bytes && is_large(block)) {
        populate(block, size, threads);
    }
    return block;
}

// An allocation hook takes no context, so the report is kept where it can be
// reached.
void (*report_exhaustion)() = nullptr;

void* checked(void* memory)
{
    if (memory == nullptr) {
        if (report_exhaustion == nullptr) {
            std::abort(); // no report installed: as the libraries themselves would
        }
        report_exhaustion();
    }
    return memory;
}

void* gmp_reallocate(void* memory, std::size_t /*old_size*/, std::size_t size)
{
    return guarded_realloc(memory, size);
}

void gmp_free(void* memory, std::size_t /*size*/)
{
    guarded_free(memory);
}

void new_failed()
{
    report_exhaustion();
}

} // namespace

// malloc(0) may give null; the libraries never ask for 0 bytes, but that must
// not read as running out.
void* guarded_malloc(std::size_t size)
{
    if (large_region && size >= large_block_bytes) {
        if (void* block = allocate_large(size)) {
            return populated(block, size);
        }
    }
    void* memory = std::malloc(size == 0 ? 1 : size); // NOLINT(cppcoreguidelines-no-malloc)
    return advised(checked(memory), size);
}

void* guarded_realloc(void* memory, std::size_t size)
{
    if (memory != nullptr && is_large(memory)) {
        // What it already had is backed: only what it grew by, or all of
        // it where it moved, takes new pages.
        return populated(checked(reallocate_large(memory, size)), size);
    }
    if (memory != nullptr && large_region && size >= large_block_bytes) {
        if (void* block = populated(allocate_large(size), size)) {
            std::memcpy(block, memory, std::min(malloc_usable_size(memory), size));
            std::free(memory); // NOLINT(cppcoreguidelines-no-malloc)
            return block;
        }
    }
    void* moved = std::realloc(memory, size == 0 ? 1 : size); // NOLINT(cppcoreguidelines-no-malloc)
    return advised(checked(moved), size);
}

void guarded_free(void* memory)
{
    if (memory != nullptr && is_large(memory)) {
        free_large(memory);
        return;
    }
    std::free(memory); // NOLINT(cppcoreguidelines-no-malloc)
}

void use_huge_pages(void* block, std::size_t bytes)
{
    if (!several_cpus || bytes < static_cast<std::size_t>(returned_block_bytes)) {
        return;
    }
    // Only the whole huge pages inside the block; the system ignores the
    // advice when it has none to give.
    const auto start = reinterpret_cast<std::uintptr_t>(block); // NOLINT(*-reinterpret-cast)
    const std::uintptr_t begin = huge_page_at_or_above(start);
    const std::uintptr_t end = (start + bytes) & ~(huge_page_bytes - 1);
    if (end > begin) {
        void* first = reinterpret_cast<void*>(begin); // NOLINT(*-reinterpret-cast, *-int-to-ptr)
        madvise(first, end - begin, MADV_HUGEPAGE);
    }
}

void populate_large_blocks_on(unsigned threads)
{
    populating_threads.store(std::max(1U, threads), std::memory_order_relaxed);
}

void populate(void* block, std::size_t bytes, unsigned threads)
{
    const auto start = reinterpret_cast<std::uintptr_t>(block); // NOLINT(*-reinterpret-cast)
    const auto edge = [&](std::size_t i) {
        return i == 0 ? start : std::min(huge_page_at_or_above(start + bytes * i / threads), start + bytes);
    };
    run_each(threads, [&](std::size_t i) {
        // The system rounds the end up to a page. Where it cannot back them
        // now, the pages come at their first touch.
        void* first = reinterpret_cast<void*>(edge(i)); // NOLINT(*-reinterpret-cast, *-int-to-ptr)
        if (edge(i + 1) > edge(i)) {
            madvise(first, edge(i + 1) - edge(i), MADV_POPULATE_WRITE);
        }
    });
}

void release(mpz_class& x)
{
    mpz_class().swap(x);
}

void guard_memory(void (*report)())
{
    // A dialogue of small terms keeps its heap: grown by at least the pad at
    // a time and trimmed only past the threshold, it neither grows nor
    // shrinks at each cycle.
    mallopt(M_TOP_PAD, static_cast<int>(heap_top_pad_bytes));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(heap_trim_threshold_bytes));
    several_cpus = usable_cpus() > 1;
    if (several_cpus) {
        mallopt(M_MMAP_THRESHOLD, returned_block_bytes);
    }
    if (!address_space_limited()) {
        // Under a limit the reservation alone would take it all.
        large_region = reserve_large_blocks();
    }
    // Every thread's malloc arena reserves 64 MB of address space: under a
    // limit that is room taken from the numbers, so all threads share one.
    if (address_space_limited()) {
        mallopt(M_ARENA_MAX, 1);
    }
    report_exhaustion = report;
    mp_set_memory_functions(guarded_malloc, gmp_reallocate, gmp_free);
    std::set_new_handler(new_failed);
}
