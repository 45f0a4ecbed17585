#include "engine/memory.h"

#include "engine/multiply.h"
#include "engine/thread_pool.h"

#include <gmp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

namespace {

// Threads need little stack (the libraries put large temporaries on the
// heap), and every thread's malloc arena reserves 64 MB of address space; at
// the defaults (8 MB stacks, an arena a thread) 28 threads reserved 1.2 GB
// around a 21 MB term. Under an address-space limit that is room taken from
// the numbers, so then all threads share one arena.
constexpr std::size_t thread_stack_bytes = std::size_t{2} << 20;

// With several threads, freed blocks from this size up go back to the system
// at once. glibc's own threshold rises with the blocks freed, up to 32 MB,
// and then keeps freed numbers in its heaps: at position 2147483647 on 15
// CPUs, a peak of 2.50 GB with it, 2.29 GB with 4 MB, in the same time. On
// one CPU it costs time (1.10 of the reference's at 5x10^7 against 1.02),
// and the peak there is the reference's anyway.
constexpr int returned_block_bytes = 4 << 20;
constexpr std::size_t stack_share_of_limit = 4; // stacks take at most a quarter

// Waiting for scratch only costs time where the memory is small anyway: at
// 5x10^7 on 15 CPUs, 0.34 of the reference's time with a limit of the term's
// own product, 0.29 without. At 2147483647, peaks of 1.95 to 2.10 GB with
// it, 2.18 to 2.23 GB without, in the same 19 to 22 s.
constexpr std::size_t scratch_floor_bytes = std::size_t{512} << 20;

// While the term is computed, the plan's products may take half as much again
// beside its last one: that holds the two factors, the product and the scratch
// (1.28 GB at 2147483647), well below the conversion's peak (1.8 to 1.9 GB).
// Otherwise the plan waited and ended 2.1 to 2.6 s after the term, not 1.2
// to 1.6. 4 interleaved runs: 16.3 to 19.1 s against 17.5 to 20.2 s
// (medians 18.4, 19.4), peaks 1.92 to 1.95 GB against 1.82 to 1.93.
constexpr double term_scratch_share = 1.5;

// The conversion's products may take a fifth more than the term's own: then
// the first split's last remainder (590 MB at 2147483647) and the high half's
// first product (494 MB) run side by side on their halves of the threads,
// each of which FLINT alone would not keep busy, and so do the products of
// the splits below. Interleaved runs there: with a tenth more, the conversion
// took 11.1 to 12.1 s against 12.6 to 14.2 s with none; with a fifth, 10.4
// to 11.2 s. The peak is then as often at the term's last product as in the
// conversion: 1685 to 1815 MiB in 10 runs, against 1705 to 1817 MiB with a
// tenth, under 1.5 times the reference's 1301.6 MiB (2026-12-22).
constexpr double digits_scratch_share = 1.2;

// Below this term size, freed memory is kept at the heap tops. glibc gives
// back all but 128 KB, and faults it in again at the next step: at 10^7 on
// 15 CPUs, 11000 page faults against 6000, and 0.50 to 0.53 of the
// reference's time against 0.53 to 0.57. At the top of the range the arenas
// would keep 90 MB more at the peak.
constexpr std::size_t kept_heap_top_bytes = std::size_t{16} << 20;
constexpr int glibc_trim_threshold_bytes = 128 << 10;

// After a term from 1 MB the heaps are trimmed: a smaller one never took
// near the 64 MB an idle dialogue may keep, and its cycle stays cheap.
constexpr std::size_t trimmed_after_term_bytes = std::size_t{1} << 20;

// Large blocks are asked to be backed by 2 MB pages where the system allows
// it (transparent huge pages on request). FLINT's FFT walks its scratch in
// long strides from all threads at once: with 4 KB pages its first touches
// queue on one page-table lock and its strides miss the TLB. A product of two
// 11.65M-limb numbers on 15 threads took 1.32 s with small pages, 0.93 s
// with huge ones; position 2147483647 on 15 CPUs 21 to 23 s against 19 to
// 20 s, with half the system time. Set with the block threshold above.
bool several_cpus = false; // in the mask at start, set before any thread starts
constexpr std::uintptr_t huge_page_bytes = std::uintptr_t{2} << 20;

void* advised(void* memory, std::size_t size)
{
    if (memory != nullptr) {
        use_huge_pages(memory, size);
    }
    return memory;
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
    void* memory = std::malloc(size == 0 ? 1 : size); // NOLINT(cppcoreguidelines-no-malloc)
    return advised(checked(memory), size);
}

void* guarded_calloc(std::size_t count, std::size_t size)
{
    void* memory =
        std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size); // NOLINT(cppcoreguidelines-no-malloc)
    return advised(checked(memory), count * size);
}

void* guarded_realloc(void* memory, std::size_t size)
{
    void* moved = std::realloc(memory, size == 0 ? 1 : size); // NOLINT(cppcoreguidelines-no-malloc)
    return advised(checked(moved), size);
}

void guarded_free(void* memory)
{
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
    const std::uintptr_t begin = (start + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
    const std::uintptr_t end = (start + bytes) & ~(huge_page_bytes - 1);
    if (end > begin) {
        void* first = reinterpret_cast<void*>(begin); // NOLINT(*-reinterpret-cast, *-int-to-ptr)
        madvise(first, end - begin, MADV_HUGEPAGE);
    }
}

void release(mpz_class& x)
{
    mpz_class().swap(x);
}

void guard_memory(void (*report)())
{
    pthread_attr_t small_stacks;
    if (pthread_attr_init(&small_stacks) == 0) {
        pthread_attr_setstacksize(&small_stacks, thread_stack_bytes);
        pthread_setattr_default_np(&small_stacks);
        pthread_attr_destroy(&small_stacks);
    }
    several_cpus = usable_cpus() > 1;
    if (several_cpus) {
        mallopt(M_MMAP_THRESHOLD, returned_block_bytes);
    }
    if (threads_within_address_limit() != SIZE_MAX) {
        mallopt(M_ARENA_MAX, 1);
    }
    report_exhaustion = report;
    mp_set_memory_functions(guarded_malloc, gmp_reallocate, gmp_free);
    std::set_new_handler(new_failed);
}

namespace {

// FLINT's scratch at once: `share` of what the term's own product takes,
// never below the floor.
void limit_scratch_for(std::size_t term_limbs, double share)
{
    const auto scratch = static_cast<double>(multiply_scratch_bytes(term_limbs)) * share;
    limit_multiply_scratch(std::max(static_cast<std::size_t>(scratch), scratch_floor_bytes));
}

} // namespace

void prepare_memory_for(std::size_t term_limbs)
{
    const std::size_t term_bytes = term_limbs * sizeof(mp_limb_t);
    limit_scratch_for(term_limbs, term_scratch_share);
    if (several_cpus) {
        mallopt(M_TRIM_THRESHOLD, term_bytes < kept_heap_top_bytes ? static_cast<int>(kept_heap_top_bytes)
                                                                   : glibc_trim_threshold_bytes);
    }
}

void prepare_memory_for_digits(std::size_t term_limbs)
{
    limit_scratch_for(term_limbs, digits_scratch_share);
}

void return_memory_after(std::size_t term_limbs)
{
    if (term_limbs * sizeof(mp_limb_t) >= trimmed_after_term_bytes) {
        malloc_trim(0);
    }
}

std::size_t threads_within_address_limit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    return static_cast<std::size_t>(limit.rlim_cur) / stack_share_of_limit / thread_stack_bytes;
}
