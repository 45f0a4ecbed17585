// The transform's large arrays, reused from one product to the next. The
// system zeroes a fresh page on its first touch, and the region of large
// blocks gives freed pages back at once (engine/memory/large_blocks.h): each
// product's arrays were fresh, and zeroing them took a third of a large
// product's time. A freed array is kept for the products that follow while
// they are of its size, within twice theirs, and given back at the first
// that finds none, or when a term ends. Safe from any thread.
#pragma once

#include <cstddef>

// An array of at least `bytes`, kept or new, and its own size, which may be
// larger; out of memory ends the process as the engine's allocation does.
struct TransformBuffer {
    void* data;
    std::size_t bytes;
};
// A `side` array, for a small product between two large ones (a wrapped
// product's low product), finding none, leaves the kept ones to them.
TransformBuffer take_transform_buffer(std::size_t bytes, bool side = false);

// Hands back an array from take_transform_buffer, as it came.
void give_transform_buffer(TransformBuffer buffer);

// Gives every kept array back to the system.
void release_transform_buffers();
