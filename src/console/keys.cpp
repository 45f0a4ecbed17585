// Key decoding: how many of the bytes a terminal sent belong to one key.
// Pure, so it is tested by a table without a terminal.

#include "console/keys.h"

#include <algorithm>

namespace {

constexpr unsigned char escape = 0x1b;

bool in_range(unsigned char byte, unsigned char low, unsigned char high)
{
    return byte >= low && byte <= high;
}

// ESC [ parameters (0x30-0x3F), intermediates (0x20-0x2F), one final byte
// (0x40-0x7E). rxvt ends modified keys with '$', taken as final here.
std::size_t csi_length(std::span<const unsigned char> bytes)
{
    if (bytes.size() > 2 && bytes[2] == '[') {
        return bytes.size() > 3 ? 4 : 0; // Linux console F1-F5: ESC [ [ A-E
    }
    for (std::size_t i = 2; i < bytes.size(); ++i) {
        const unsigned char byte = bytes[i];
        if (byte == '$' || in_range(byte, 0x40, 0x7e)) {
            return i + 1;
        }
        if (!in_range(byte, 0x20, 0x3f)) {
            return i; // not part of a sequence: the next key starts here
        }
    }
    return 0;
}

// ESC O, optional parameters (0x30-0x3F), one final byte.
std::size_t ss3_length(std::span<const unsigned char> bytes)
{
    for (std::size_t i = 2; i < bytes.size(); ++i) {
        const unsigned char byte = bytes[i];
        if (in_range(byte, 0x40, 0x7e)) {
            return i + 1;
        }
        if (!in_range(byte, 0x30, 0x3f)) {
            return i;
        }
    }
    return 0;
}

std::size_t utf8_length(std::span<const unsigned char> bytes)
{
    const unsigned char lead = bytes[0];
    const std::size_t continuations = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : 1;
    for (std::size_t i = 1; i <= continuations; ++i) {
        if (i == bytes.size()) {
            return 0;
        }
        if (!in_range(bytes[i], 0x80, 0xbf)) {
            return i;
        }
    }
    return continuations + 1;
}

std::size_t plain_key_length(std::span<const unsigned char> bytes, bool alt_allowed);

std::size_t escape_key_length(std::span<const unsigned char> bytes, bool alt_allowed)
{
    if (bytes.size() == 1) {
        return 0; // a lone Escape or the start of a sequence: only time tells
    }
    if (bytes[1] == '[') {
        return csi_length(bytes);
    }
    if (bytes[1] == 'O') {
        return ss3_length(bytes);
    }
    if (!alt_allowed) {
        return 1; // Escape itself, pressed with Alt
    }
    // Alt with a key: ESC and that key, which may itself be Escape or a sequence.
    const std::size_t inner = plain_key_length(bytes.subspan(1), false);
    return inner == 0 ? 0 : inner + 1;
}

std::size_t plain_key_length(std::span<const unsigned char> bytes, bool alt_allowed)
{
    if (bytes.empty()) {
        return 0;
    }
    if (bytes[0] == escape) {
        return escape_key_length(bytes, alt_allowed);
    }
    if (in_range(bytes[0], 0xc2, 0xf4)) {
        return utf8_length(bytes);
    }
    return 1; // ASCII, a control key, or a byte that starts nothing
}

} // namespace

std::size_t key_length(std::span<const unsigned char> bytes)
{
    const std::span<const unsigned char> window = bytes.first(std::min(bytes.size(), key_max_bytes));
    const std::size_t length = plain_key_length(window, true);
    return length == 0 && window.size() == key_max_bytes ? key_max_bytes : length;
}
