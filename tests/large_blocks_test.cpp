// The region of large blocks: blocks never overlap and keep their contents
// through every resize, freed room is reused lowest first and merged with
// its neighbours, and freed memory goes back to the system.

#include "engine/memory/large_blocks.h"

#include "engine/base/tuning.h"
#include "resident_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

// A request too large for any memory fails as glibc's malloc fails it,
// returning null, rather than stopping a sanitized run.
extern "C" const char* __asan_default_options() // NOLINT(*-reserved-identifier)
{
    return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() // NOLINT(*-reserved-identifier)
{
    return "allocator_may_return_null=1";
}

namespace {

constexpr std::size_t kib = std::size_t{1} << 10;
constexpr std::size_t mib = std::size_t{1} << 20;

class LargeBlocks : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(reserve_large_blocks()); }
};

char* allocate(std::size_t bytes)
{
    return static_cast<char*>(allocate_large(bytes));
}

// The whole 2 MB pages inside [block, block + bytes).
std::pair<const char*, const char*> whole_huge_pages(const char* block, std::size_t bytes)
{
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(block); // NOLINT(*-reinterpret-cast)
    const std::uintptr_t begin = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (start + bytes) & ~(huge - 1);
    return {block + (begin - start), block + (end - start)};
}

TEST_F(LargeBlocks, FreedRoomIsReusedLowestFirstAndMerged)
{
    char* a = allocate(mib);
    char* b = allocate(mib);
    char* c = allocate(mib);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(is_large(a) && is_large(b) && is_large(c));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 4096, 0U); // NOLINT(*-reinterpret-cast)
    EXPECT_EQ(b, a + mib);
    EXPECT_EQ(c, b + mib);

    free_large(b);
    char* small = allocate(mib / 2);
    EXPECT_EQ(small, b) << "a hole that holds it comes first";
    free_large(small);
    free_large(a);
    char* both = allocate(2 * mib);
    EXPECT_EQ(both, a) << "the freed neighbours make one hole";

    free_large(both);
    free_large(c);
    EXPECT_EQ(allocate(3 * mib), a) << "freeing the highest block lowers the top over the hole";
    free_large(a);
}

TEST_F(LargeBlocks, RefusesWhatCannotFitAndLeavesTheBlock)
{
    EXPECT_EQ(allocate_large(SIZE_MAX), nullptr);
    EXPECT_EQ(allocate_large(SIZE_MAX - 100), nullptr);
    char* block = allocate(mib);
    ASSERT_NE(block, nullptr);
    std::memset(block, 7, mib);
    EXPECT_EQ(reallocate_large(block, SIZE_MAX), nullptr);
    EXPECT_EQ(block[0], 7);
    EXPECT_EQ(block[mib - 1], 7);
    free_large(block);
    EXPECT_FALSE(is_large(&block));
}

// What follows the block when it is resized.
enum class After {
    block,   // another block
    hole,    // a hole of 2 MB, then another block
    nothing, // the block is the highest
};

// Each resize keeps the contents up to the smaller size; `in_place` says
// whether the block stays where it is.
struct Resize {
    const char* name;
    std::size_t from;
    std::size_t to;
    After after;
    bool in_place;
};

TEST_F(LargeBlocks, ReallocateKeepsTheContents)
{
    const Resize cases[] = {
        {"grows at the top", mib, 3 * mib, After::nothing, true},
        {"grows into the hole after it", mib, 2 * mib, After::hole, true},
        {"moves when the hole after it is too small", mib, 4 * mib, After::hole, false},
        {"moves when a block follows", mib, 2 * mib, After::block, false},
        {"shrinks", 3 * mib, mib, After::block, true},
        {"shrinks to nothing", mib, 0, After::block, true},
    };
    char* const first = allocate(mib);
    free_large(first);
    for (const Resize& resize : cases) {
        SCOPED_TRACE(resize.name);
        char* block = allocate(resize.from);
        char* next = allocate(2 * mib);
        char* last = allocate(mib);
        ASSERT_NE(last, nullptr);
        if (resize.after != After::block) {
            free_large(next);
            next = nullptr;
        }
        if (resize.after == After::nothing) {
            free_large(last);
            last = nullptr;
        }
        for (std::size_t i = 0; i < resize.from; i += 4096) {
            block[i] = static_cast<char>(i / 4096);
        }
        char* resized = static_cast<char*>(reallocate_large(block, resize.to));
        ASSERT_TRUE(is_large(resized));
        EXPECT_EQ(resized == block, resize.in_place);
        for (std::size_t i = 0; i < std::min(resize.from, resize.to); i += 4096) {
            ASSERT_EQ(resized[i], static_cast<char>(i / 4096)) << "at " << i;
        }
        std::memset(resized, 1, resize.to); // all of it is the caller's
        for (char* held : {resized, next, last}) {
            if (held != nullptr) {
                free_large(held);
            }
        }
    }
    char* again = allocate(mib);
    EXPECT_EQ(again, first) << "everything was freed";
    free_large(again);
}

// Freed room from kept_free_bytes up gives its memory back at once; less,
// and the room just above the top, keep theirs for the next blocks until
// the trim.
TEST_F(LargeBlocks, FreedBlocksGiveTheirMemoryBack)
{
    const std::size_t bytes = 2 * kept_free_bytes + 4 * mib;
    char* low = allocate(bytes);
    char* high = allocate(bytes);
    ASSERT_NE(high, nullptr);
    std::memset(low, 1, bytes);
    std::memset(high, 1, bytes);
    const auto [low_begin, low_end] = whole_huge_pages(low, bytes);
    ASSERT_GT(resident_pages(low_begin, low_end), 0U);

    free_large(low); // a hole below the top
    EXPECT_EQ(resident_pages(low_begin, low_end), 0U);
    free_large(high); // the top comes down to low
    const auto [kept_end, high_end] = whole_huge_pages(low + kept_free_bytes, 2 * bytes - kept_free_bytes);
    EXPECT_EQ(resident_pages(kept_end, high_end), 0U) << "above what the top keeps";

    char* reused = allocate(kept_free_bytes / 2);
    ASSERT_EQ(reused, low);
    std::memset(reused, 1, kept_free_bytes / 2);
    free_large(reused);
    EXPECT_GT(resident_pages(reused, reused + kept_free_bytes / 2), 0U) << "kept above the top";
    trim_large_blocks();
    EXPECT_EQ(resident_pages(reused, reused + kept_free_bytes / 2), 0U);

    char* a = allocate(mib);
    char* b = allocate(256 * kib);
    char* c = allocate(mib);
    ASSERT_NE(c, nullptr);
    std::memset(b, 1, 256 * kib);
    free_large(b);
    EXPECT_GT(resident_pages(b, b + 256 * kib), 0U) << "a small hole keeps its memory";
    trim_large_blocks();
    EXPECT_EQ(resident_pages(b, b + 256 * kib), 0U);
    free_large(a);
    free_large(c);
}

// Blocks of random sizes allocated, resized and freed in random order,
// each holding its own byte: a block that overlaps another shows.
TEST_F(LargeBlocks, RandomUseNeverMixesBlocks)
{
    struct Held {
        char* block;
        std::size_t bytes;
        char mark;
    };
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::size_t> sizes(1, 3 * mib);
    std::vector<Held> held;
    const auto check = [](const Held& h) {
        for (std::size_t i = 0; i < h.bytes; i += 1021) {
            ASSERT_EQ(h.block[i], h.mark);
        }
        ASSERT_EQ(h.block[h.bytes - 1], h.mark);
    };
    for (int step = 0; step < 3000; ++step) {
        const auto choice = random() % 3;
        if (held.size() < 3 || choice == 0) {
            const std::size_t bytes = sizes(random);
            Held h{allocate(bytes), bytes, static_cast<char>(step)};
            ASSERT_NE(h.block, nullptr);
            std::memset(h.block, h.mark, bytes);
            held.push_back(h);
            continue;
        }
        const std::size_t which = random() % held.size();
        Held& h = held[which];
        check(h);
        if (choice == 1) {
            const std::size_t bytes = sizes(random);
            h.block = static_cast<char*>(reallocate_large(h.block, bytes));
            ASSERT_TRUE(is_large(h.block));
            h.bytes = std::min(h.bytes, bytes);
            check(h);
            h.bytes = bytes;
            std::memset(h.block, h.mark, bytes);
        } else {
            free_large(h.block);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(which));
        }
        if (step % 500 == 0) {
            trim_large_blocks(); // holes lose their memory, blocks keep theirs
        }
    }
    for (const Held& h : held) {
        check(h);
        free_large(h.block);
    }
}

} // namespace
