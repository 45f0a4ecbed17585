// A region of its own for the large blocks of the big numbers and of the
// transform's arrays. glibc maps such blocks one by one and unmaps them when freed, or
// keeps them in a heap, both on 4 KB pages: a computation faults its memory
// in again and again, 4 KB at a time, and misses the TLB. Here the blocks
// are carved from one reservation asked to be backed by 2 MB pages, lowest
// address first. Freed room of kept_free_bytes and more gives its whole
// 2 MB pages back to the system at once, as does the room above the top
// past kept_free_bytes, so the peak stays near that of the blocks in use;
// the rest is reused as it is, without faulting it in again. Safe from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The system's large pages, which the region and the blocks kept with
// malloc are both asked to be backed by.
inline constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

// The first start of a large page at or above `address`.
inline std::uintptr_t huge_page_at_or_above(std::uintptr_t address)
{
    return (address + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
}

// Reserves the region, address space only, as large as the machine's
// memory; false when it cannot be had, or pages are not 4 KB here (the
// blocks then stay with malloc).
// Before any other call and before threads start; again, it keeps the one
// it has.
bool reserve_large_blocks();

// A block of at least `bytes` bytes, page-aligned, from the region; null
// when the region is not reserved or is full.
void* allocate_large(std::size_t bytes);

// Whether `block` came from allocate_large.
bool is_large(const void* block);

// Frees a block from allocate_large.
void free_large(void* block);

// A block from allocate_large resized to at least `bytes` bytes, its
// contents kept up to the smaller size: in place when the room is there,
// else moved within the region or, when it is full, to malloc; null only
// when no memory can be had (the block is then left as it was).
void* reallocate_large(void* block, std::size_t bytes);

// Gives the pages of the region's free blocks back to the system.
void trim_large_blocks();
