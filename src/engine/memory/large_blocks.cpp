#include "engine/memory/large_blocks.h"

#include "engine/base/faults.h"

#include "engine/base/tuning.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t page_bytes = 4096;

std::size_t round_up(std::size_t bytes, std::size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

// The region is reserved without access, so that under strict overcommit
// only what is used counts, and opened 2 MB at a time as its top rises.
// Blocks and holes are offsets from base, in whole pages; holes lie below
// top and never touch each other or top. A computation frees and takes
// blocks of the same sizes again and again, most of them at the top: what
// it frees there, up to kept_free_bytes, keeps its memory for the next.
struct Region {
    char* base = nullptr;
    std::size_t reserved = 0;
    std::size_t opened = 0;  // readable and writable below this
    std::size_t top = 0;     // the end of the highest block
    std::size_t touched = 0; // above it, nothing holds memory
    std::map<std::size_t, std::size_t> blocks;
    std::map<std::size_t, std::size_t> holes;
    std::mutex lock;
};

// The allocation hooks take no context, so the region is where they reach it.
Region region;

bool open_to(std::size_t end)
{
    if (end <= region.opened) {
        return true;
    }
    const std::size_t opened = std::min(round_up(end, huge_page_bytes), region.reserved);
    if (mprotect(region.base + region.opened, opened - region.opened, PROT_READ | PROT_WRITE) != 0) {
        return false;
    }
    region.opened = opened;
    return true;
}

// Gives the pages of [begin, end) back to the system.
void release(std::size_t begin, std::size_t end)
{
    if (end > begin) {
        madvise(region.base + begin, end - begin, MADV_DONTNEED);
    }
}

// Makes room for `more` bytes at the top.
bool raise_top(std::size_t more)
{
    if (more > region.reserved - region.top || !open_to(region.top + more)) {
        return false;
    }
    region.top += more;
    region.touched = std::max(region.touched, region.top);
    return true;
}

// At the lowest hole that holds it, or at the top.
void* take(std::size_t bytes)
{
    for (auto hole = region.holes.begin(); hole != region.holes.end(); ++hole) {
        if (hole->second >= bytes) {
            const std::size_t offset = hole->first;
            if (hole->second > bytes) {
                region.holes.emplace(offset + bytes, hole->second - bytes);
            }
            region.holes.erase(hole);
            region.blocks.emplace(offset, bytes);
            return region.base + offset;
        }
    }
    const std::size_t offset = region.top;
    if (!raise_top(bytes)) {
        return nullptr;
    }
    region.blocks.emplace(offset, bytes);
    return region.base + offset;
}

// Frees [offset, offset + bytes), bytes > 0: lowers the top, or makes a hole
// merged with its neighbours.
void give_back(std::size_t offset, std::size_t bytes)
{
    auto next = region.holes.lower_bound(offset);
    if (next != region.holes.end() && next->first == offset + bytes) {
        bytes += next->second;
        next = region.holes.erase(next);
    }
    if (next != region.holes.begin()) {
        const auto before = std::prev(next);
        if (before->first + before->second == offset) {
            offset = before->first;
            bytes += before->second;
            region.holes.erase(before);
        }
    }
    if (offset + bytes == region.top) {
        region.top = offset;
        const std::size_t kept = round_up(region.top + kept_free_bytes, huge_page_bytes);
        if (region.touched > kept) {
            release(kept, round_up(region.touched, huge_page_bytes));
            region.touched = kept;
        }
    } else {
        region.holes.emplace(offset, bytes);
        if (bytes >= kept_free_bytes) {
            release(round_up(offset, huge_page_bytes), (offset + bytes) / huge_page_bytes * huge_page_bytes);
        }
    }
}

// The block at `block`, which must be one.
std::map<std::size_t, std::size_t>::iterator find_block(const void* block)
{
    const auto found =
        region.blocks.find(static_cast<std::size_t>(static_cast<const char*>(block) - region.base));
    if (found == region.blocks.end()) {
        internal_error("a block given back is not one of the region's"); // the heap is corrupt
    }
    return found;
}

} // namespace

bool reserve_large_blocks()
{
    if (region.base != nullptr) {
        return true;
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long system_page = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || system_page != static_cast<long>(page_bytes)) {
        return false; // the blocks' pages are the system's, 4 KB
    }
    const std::size_t bytes = round_up(static_cast<std::size_t>(pages) * page_bytes, huge_page_bytes);
    // Room to align the start to a 2 MB page. An anonymous mapping takes no
    // file: its descriptor is -1, which cppcheck's model of mmap does not allow.
    constexpr int no_file = -1;
    constexpr int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    // cppcheck-suppress invalidFunctionArg
    void* memory = mmap(nullptr, bytes + huge_page_bytes, PROT_NONE, flags, no_file, 0);
    if (memory == MAP_FAILED) {
        return false;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(memory); // NOLINT(*-reinterpret-cast)
    const std::uintptr_t aligned = huge_page_at_or_above(start);
    region.base = reinterpret_cast<char*>(aligned); // NOLINT(*-reinterpret-cast, *-int-to-ptr)
    region.reserved = bytes;
    // The system ignores the advice when it has no huge pages to give.
    madvise(region.base, bytes, MADV_HUGEPAGE);
    return true;
}

void* allocate_large(std::size_t bytes)
{
    if (region.base == nullptr) {
        return nullptr;
    }
    if (bytes > region.reserved) {
        return nullptr;
    }
    const std::lock_guard hold(region.lock);
    return take(round_up(bytes == 0 ? 1 : bytes, page_bytes));
}

bool is_large(const void* block)
{
    const auto* byte = static_cast<const char*>(block);
    return region.base != nullptr && byte >= region.base && byte < region.base + region.reserved;
}

void free_large(void* block)
{
    const std::lock_guard hold(region.lock);
    const auto found = find_block(block);
    const auto [offset, bytes] = *found;
    region.blocks.erase(found);
    give_back(offset, bytes);
}

void* reallocate_large(void* block, std::size_t bytes)
{
    // Beyond the region's size (unrounded, so that it cannot wrap), only
    // malloc may have room.
    const std::size_t wanted = bytes > region.reserved ? bytes : round_up(bytes == 0 ? 1 : bytes, page_bytes);
    std::size_t old_bytes = 0;
    {
        const std::lock_guard hold(region.lock);
        const auto found = find_block(block);
        const std::size_t end = found->first + found->second;
        old_bytes = found->second;
        if (wanted <= old_bytes) {
            if (wanted < old_bytes) {
                found->second = wanted;
                give_back(found->first + wanted, old_bytes - wanted);
            }
            return block;
        }
        const std::size_t more = wanted - old_bytes;
        if (end == region.top && raise_top(more)) {
            found->second = wanted;
            return block;
        }
        const auto next = region.holes.find(end);
        if (next != region.holes.end() && next->second >= more) {
            if (next->second > more) {
                region.holes.emplace(end + more, next->second - more);
            }
            region.holes.erase(next);
            found->second = wanted;
            return block;
        }
    }
    void* moved = allocate_large(wanted);
    if (moved == nullptr) {
        moved = std::malloc(wanted); // NOLINT(cppcoreguidelines-no-malloc)
        if (moved == nullptr) {
            return nullptr;
        }
    }
    std::memcpy(moved, block, old_bytes);
    free_large(block);
    return moved;
}

void trim_large_blocks()
{
    if (region.base == nullptr) {
        return;
    }
    const std::lock_guard hold(region.lock);
    for (const auto& [offset, bytes] : region.holes) {
        release(offset, offset + bytes);
    }
    release(region.top, region.touched);
    region.touched = region.top;
}
