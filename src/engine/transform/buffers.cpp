/*
 * Recycles large arrays between products through one locked list, while small ones go straight to
 * guarded_malloc and guarded_free. A taken array leaves the list and is its taker's alone until
 * given back.
 */
#include "engine/transform/buffers.h"

#include "engine/allocation.h"
#include "engine/tuning.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

struct Kept {
    void* buffer;
    std::size_t bytes;
};

// The arrays kept, shared by every thread's products, hence a lock.
std::mutex lock;
std::vector<Kept> kept; // guarded by lock

void give_back(const std::vector<Kept>& buffers)
{
    for (const Kept& k : buffers) {
        guarded_free(k.buffer);
    }
}

} // namespace

void* take_transform_buffer(std::size_t bytes)
{
    if (bytes < large_block_bytes) {
        return guarded_malloc(bytes);
    }
    std::vector<Kept> stale;
    {
        const std::scoped_lock held(lock);
        std::size_t best = kept.size();
        for (std::size_t i = 0; i < kept.size(); ++i) {
            // The smallest that fits, unless over about twice the request: for 60 units, a kept
            // 100 beats 110, and 130 is passed over since 65 > 60.
            if (kept[i].bytes >= bytes && kept[i].bytes / 2 <= bytes &&
                (best == kept.size() || kept[i].bytes < kept[best].bytes)) {
                best = i;
            }
        }
        if (best != kept.size()) {
            void* buffer = kept[best].buffer;
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(best));
            return buffer;
        }
        // Products of another size now: what is kept would only wait.
        stale.swap(kept);
    }
    // Outside the lock, so other threads need not wait, and before the allocation, so the old
    // arrays and the new one are not held together.
    give_back(stale);
    return guarded_malloc(bytes);
}

// `bytes` is recorded as the array's size for later takers, so it must not exceed the real one.
void give_transform_buffer(void* buffer, std::size_t bytes)
{
    if (bytes < large_block_bytes) {
        guarded_free(buffer);
        return;
    }
    {
        const std::scoped_lock held(lock);
        if (kept.size() < kept_transform_buffers) {
            kept.push_back({buffer, bytes});
            return;
        }
    }
    guarded_free(buffer);
}

// Arrays still taken are not reached, and may be kept again when given back.
void release_transform_buffers()
{
    std::vector<Kept> all;
    {
        const std::scoped_lock held(lock);
        all.swap(kept);
    }
    give_back(all);
}
