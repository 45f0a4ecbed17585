// The threads this process has now, from /proc.
#pragma once

#include <filesystem>

inline long threads_of_this_process()
{
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}
