// The engine's allocation functions ask for 2 MB pages for large blocks
// (long strides over small ones took 40% longer), never for small ones;
// a released number holds no limbs.

#include "engine/base/tuning.h"
#include "engine/memory/allocation.h"
#include "engine/memory/large_blocks.h"
#include "resident_pages.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace {

[[noreturn]] void out_of_memory()
{
    std::abort();
}

// The flags of the mapping in /proc/self/smaps that holds `address`.
std::string flags_of_mapping_at(const void* address)
{
    const auto wanted = reinterpret_cast<std::uintptr_t>(address); // NOLINT(*-reinterpret-cast)
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = begin <= wanted && wanted < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return {};
}

bool advised_huge(const void* address)
{
    std::istringstream words(flags_of_mapping_at(address));
    std::string word;
    while (words >> word) {
        if (word == "hg") {
            return true;
        }
    }
    return false;
}

TEST(Memory, OnlyLargeBlocksAskForHugePages)
{
    struct stat info {};
    if (stat("/sys/kernel/mm/transparent_hugepage/enabled", &info) != 0) {
        GTEST_SKIP() << "no transparent huge pages here";
    }
    guard_memory(out_of_memory);
    const std::size_t large = std::size_t{16} << 20;

    char* block = static_cast<char*>(guarded_malloc(large));
    EXPECT_TRUE(advised_huge(block + large / 2)) << flags_of_mapping_at(block + large / 2);
    char* grown = static_cast<char*>(guarded_realloc(block, 2 * large));
    EXPECT_TRUE(advised_huge(grown + large + large / 2)) << flags_of_mapping_at(grown + large);
    guarded_free(grown);

    char* small = static_cast<char*>(guarded_malloc(std::size_t{64} << 10));
    EXPECT_FALSE(advised_huge(small)) << flags_of_mapping_at(small);
    guarded_free(small);
}

// Large blocks come from the region, whichever function asks, and a freed
// one is taken again; small ones stay with malloc.
TEST(Memory, LargeBlocksComeFromTheRegion)
{
    guard_memory(out_of_memory);
    const std::size_t large = large_block_bytes;

    char* used = static_cast<char*>(guarded_malloc(large));
    ASSERT_TRUE(is_large(used));
    void* keeper = guarded_malloc(large); // so the freed block keeps its memory
    std::memset(used, 0xFF, large);
    guarded_free(used);
    char* again = static_cast<char*>(guarded_malloc(large));
    EXPECT_EQ(again, used) << "the freed block is taken again";
    guarded_free(again);
    guarded_free(keeper);

    char* small = static_cast<char*>(guarded_malloc(large / 2));
    EXPECT_FALSE(is_large(small));
    std::memset(small, 3, large / 2);
    char* grown = static_cast<char*>(guarded_realloc(small, 2 * large));
    EXPECT_TRUE(is_large(grown));
    EXPECT_EQ(grown[0], 3);
    EXPECT_EQ(grown[large / 2 - 1], 3);
    guarded_free(grown);

    mpz_class number;
    mpz_setbit(number.get_mpz_t(), 8 * large);
    EXPECT_TRUE(is_large(mpz_limbs_read(number.get_mpz_t())));
}

// Asked to, a large block is backed before the caller first touches it, on
// the pool's threads; small blocks, and all of them when not asked, are
// backed at their first touch.
TEST(Memory, LargeBlocksAreBackedAtOnceWhenAsked)
{
    guard_memory(out_of_memory);
    const std::size_t large = populated_block_bytes + (std::size_t{3} << 20) + 4096;
    const std::size_t pages = large / static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const auto fresh_block = [](std::size_t bytes) {
        trim_large_blocks(); // nothing above the top holds memory
        return static_cast<char*>(guarded_malloc(bytes));
    };

    populate_large_blocks_on(4);
    char* backed = fresh_block(large);
    ASSERT_TRUE(is_large(backed));
    EXPECT_EQ(resident_pages(backed, backed + large), pages);
    guarded_free(backed);
    char* small = fresh_block(populated_block_bytes / 2);
    EXPECT_EQ(resident_pages(small, small + populated_block_bytes / 2), 0U);
    guarded_free(small);

    populate_large_blocks_on(1);
    char* untouched = fresh_block(large);
    EXPECT_EQ(resident_pages(untouched, untouched + large), 0U);
    guarded_free(untouched);
}

// Assigning 0 keeps a number's limbs; the engine frees its large
// temporaries early with release, or they stay until the end of a split.
TEST(Memory, ReleaseGivesTheLimbsBack)
{
    mpz_class x;
    mpz_setbit(x.get_mpz_t(), 1U << 24);
    release(x);
    EXPECT_EQ(x, 0);
    EXPECT_LE(x.get_mpz_t()->_mp_alloc, 1);
}

} // namespace
