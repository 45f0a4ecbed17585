// Key decoding for the pause, a pure function so it can be tested without a
// terminal.
#pragma once

#include <cstddef>
#include <span>

// Given the bytes read so far, returns the length of the first whole key in
// them, or 0 when they are empty or the start of a longer key whose next byte
// should be awaited. Never returns more than bytes.size() nor more than
// key_max_bytes, and never 0 for key_max_bytes bytes or more. A key ends
// before a byte that cannot continue it, which is left for the next key. When
// no next byte comes in time, the bytes read so far are one key (a lone
// Escape, a cut sequence).
inline constexpr std::size_t key_max_bytes = 32;
std::size_t key_length(std::span<const unsigned char> bytes);
