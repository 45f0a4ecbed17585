// The engine's allocation functions. Out of memory, the big-number libraries
// would print their own message and abort, and a failed operator new would
// throw from a worker thread; these call one function of the caller's
// instead. They also take large blocks from a region of 2 MB pages
// (engine/memory/large_blocks.h), or, under an address-space limit and with several
// CPUs, hand them straight back to the system when freed and ask for 2 MB
// pages for them.
#pragma once

#include <gmpxx.h>

#include <cstddef>

// Installs the allocation functions into GMP, and a new-handler, that call
// `report` when memory cannot be had; the transform's arrays take them too.
// `report` must not return (it ends the process). Call before any big
// number is made and before any thread is started.
void guard_memory(void (*report)());

// Asks for 2 MB pages for a block of `bytes` bytes at `block`, if it is one
// of the large blocks that go back to the system when freed (set by
// guard_memory), before it is first written. The allocation
// functions here do it themselves.
void use_huge_pages(void* block, std::size_t bytes);

// From now on, a large block of populated_block_bytes or more is backed at
// once when it is taken, its pages faulted in on `threads` threads of the
// pool side by side; with 1, at its first touches, as the system does. The
// libraries often first touch a fresh block on one thread (a sum writes its
// result), and the system then zeroes each 2 MB
// page on that thread alone. Set by the memory policy (engine/memory/memory.h).
void populate_large_blocks_on(unsigned threads);

// Backs [block, block + bytes), block on a page, at once on `threads`
// threads of the pool, each faulting in its own run of 2 MB pages: what the
// above does for a block, and bench/tune measures.
void populate(void* block, std::size_t bytes, unsigned threads);

// Sets x to 0 and gives its limbs back at once; assigning 0 would keep them
// until x itself goes.
void release(mpz_class& x);

// The allocation functions, for memory that is not a number's (the
// transform's arrays).
void* guarded_malloc(std::size_t size);
void* guarded_realloc(void* memory, std::size_t size);
void guarded_free(void* memory);
