#include "engine/allocation.h"

#include "engine/threads.h"
#include "engine/tuning.h"

#include <gmp.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include <malloc.h>
#include <sys/mman.h>

namespace {

// With several threads, blocks from returned_block_bytes up go back to the
// system when freed. glibc's own threshold rises with the blocks freed, up
// to 32 MB, and then keeps freed numbers in its heaps, which raises the peak
// at large positions. On one CPU it would cost time, and the peak there is
// GMP's own anyway.
//
// Such blocks are also asked to be backed by 2 MB pages where the system
// allows it (transparent huge pages on request). FLINT's FFT walks its
// scratch in long strides from all threads at once: with 4 KB pages its
// first touches queue on one page-table lock and its strides miss the TLB.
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
    several_cpus = usable_cpus() > 1;
    if (several_cpus) {
        mallopt(M_MMAP_THRESHOLD, returned_block_bytes);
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
