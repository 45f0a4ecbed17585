// How the pause splits bytes into keys: one byte at a time, a key taken as it
// stands when its next byte never comes (here: at the end of the bytes).
#pragma once

#include "console/keys.h"

#include <cstddef>
#include <span>
#include <vector>

struct SplitKey {
    std::size_t length;     // bytes in the key
    std::size_t bytes_read; // bytes read until the key was known
    std::size_t at_once;    // what key_length says given all the rest at once
};

inline std::vector<SplitKey> split_keys(std::span<const unsigned char> all)
{
    std::vector<SplitKey> keys;
    for (std::size_t start = 0; start < all.size();) {
        const std::span<const unsigned char> rest = all.subspan(start);
        std::size_t length = 0;
        std::size_t have = 0;
        while (length == 0 && have < rest.size()) {
            length = key_length(rest.first(++have));
        }
        if (length == 0) {
            length = rest.size(); // no next byte came in time
        }
        keys.push_back({length, have, key_length(rest)});
        start += length;
    }
    return keys;
}
