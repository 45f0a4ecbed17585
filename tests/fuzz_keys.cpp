// libFuzzer target for key decoding: it never reads past its input, always
// makes progress, and splits every byte string into whole keys the way the
// pause reads them (one byte at a time, one byte read past a key at most).

#include "console/keys.h"
#include "key_split.h"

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
    std::size_t offset = 0;
    for (const SplitKey& key : split_keys(all)) {
        // A key ends at the byte just read or just before it.
        if (key.bytes_read != key.length && key.bytes_read != key.length + 1) {
            std::abort();
        }
        // The same key whether its bytes come one by one or all at once.
        if (key.at_once != key.length && !(key.at_once == 0 && offset + key.length == size)) {
            std::abort();
        }
        offset += key.length;
    }
    return 0;
}
