// The kept arrays: a short list under one lock, best fit within twice.

#include "engine/arithmetic/transform/buffers.h"

#include "engine/base/tuning.h"
#include "engine/memory/allocation.h"

#include <array>
#include <mutex>

namespace {

using KeptList = std::array<TransformBuffer, kept_transform_buffers>;

// The arrays kept, shared by every thread's products, hence a lock. Plain
// data with no destructor: what is kept at exit is still reachable.
std::mutex lock;
KeptList kept;         // guarded by lock
std::size_t count = 0; // guarded by lock

void give_back(const KeptList& buffers, std::size_t how_many)
{
    for (std::size_t i = 0; i < how_many; ++i) {
        guarded_free(buffers[i].data);
    }
}

} // namespace

TransformBuffer take_transform_buffer(std::size_t bytes, bool side)
{
    if (bytes < large_block_bytes) {
        return {guarded_malloc(bytes), bytes};
    }
    KeptList stale;
    std::size_t stale_count = 0;
    {
        const std::scoped_lock held(lock);
        std::size_t best = count;
        for (std::size_t i = 0; i < count; ++i) {
            if (kept[i].bytes >= bytes && kept[i].bytes / 2 <= bytes &&
                (best == count || kept[i].bytes < kept[best].bytes)) {
                best = i;
            }
        }
        if (best != count) {
            const TransformBuffer buffer = kept[best];
            kept[best] = kept[--count];
            return buffer;
        }
        // Products of another size now: what is kept would only wait; a
        // side array's product comes between two that are not.
        if (!side) {
            stale = kept;
            stale_count = count;
            count = 0;
        }
    }
    give_back(stale, stale_count);
    return {guarded_malloc(bytes), bytes};
}

void give_transform_buffer(TransformBuffer buffer)
{
    if (buffer.bytes < large_block_bytes) {
        guarded_free(buffer.data);
        return;
    }
    {
        const std::scoped_lock held(lock);
        if (count < kept.size()) {
            kept[count++] = buffer;
            return;
        }
    }
    guarded_free(buffer.data);
}

void release_transform_buffers()
{
    KeptList all;
    std::size_t all_count = 0;
    {
        const std::scoped_lock held(lock);
        all = kept;
        all_count = count;
        count = 0;
    }
    give_back(all, all_count);
}
