// libFuzzer target for key decoding: it never reads past its input, always
// makes progress, and splits every byte string into whole keys the way the
// pause reads them (one byte at a time, one byte read past a key at most).

#include "console.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const unsigned char> all(data, size);
    const std::size_t at_once = key_length(all);
    if (at_once > std::min(size, key_max_bytes) || (size >= key_max_bytes && at_once == 0)) {
        std::abort();
    }
    for (std::size_t start = 0; start < size;) {
        const std::span<const unsigned char> rest = all.subspan(start);
        std::size_t length = 0;
        for (std::size_t have = 1; have <= rest.size() && length == 0; ++have) {
            length = key_length(rest.first(have));
            // A key ends at the byte just read or just before it.
            if (length != 0 && length != have && length + 1 != have) {
                std::abort();
            }
        }
        if (length == 0) {
            length = rest.size(); // no next byte came in time
        }
        // The same key whether its bytes come one by one or all at once.
        const std::size_t whole = key_length(rest);
        if (whole != length && !(whole == 0 && length == rest.size())) {
            std::abort();
        }
        start += length;
    }
    return 0;
}
