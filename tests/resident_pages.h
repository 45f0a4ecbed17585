// Pages of memory that the system holds for this process, from mincore.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

// Pages of [begin, end) that hold memory; begin on a page.
inline std::size_t resident_pages(const char* begin, const char* end)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> pages((static_cast<std::size_t>(end - begin) + page - 1) / page);
    EXPECT_EQ(mincore(const_cast<char*>(begin), static_cast<std::size_t>(end - begin), pages.data()), 0);
    std::size_t resident = 0;
    for (const unsigned char flags : pages) {
        resident += flags & 1U;
    }
    return resident;
}
