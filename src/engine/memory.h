// Running out of memory in the engine: the big-number libraries would print
// their own message and abort, and a failed operator new would throw from a
// worker thread; instead one function of the caller's is called.
#pragma once

#include <gmpxx.h>

#include <cstddef>

// Installs allocation functions into GMP and FLINT, and a new-handler, that
// call `report` when memory cannot be had. `report` must not return (it
// ends the process). Also makes threads started afterwards, the engine's and
// FLINT's, take little address space. Call before any big number is made and
// before any thread is started.
void guard_memory(void (*report)());

// Sets how memory is handled while a term of about `term_limbs` limbs is
// computed, and the plan for its digits made beside it. The largest products
// take FLINT's scratch one after another (engine/multiply.h), as much at
// once as the one that makes the term takes alone and half as much again,
// for the plan's, but never less than 512 MB. With several CPUs and a term
// below 16 MB, up to 16 MB of freed memory stays at the top of each heap
// instead of going back to the system between steps.
void prepare_memory_for(std::size_t term_limbs);

// The same for the conversion of that term, once it is computed: the scratch
// at once is a fifth more than the term's own product takes, never less than
// 512 MB.
void prepare_memory_for_digits(std::size_t term_limbs);

// Once a term of `term_limbs` limbs and its digits are done with: gives the
// memory they freed back to the system, from every thread's heap, when the
// term was large enough to leave much of it; small terms cost nothing here.
void return_memory_after(std::size_t term_limbs);

// How many more threads the engine may start: under an address-space limit
// (ulimit -v), as many as keep all thread stacks within a quarter of it, so
// the rest is left to the numbers; otherwise no bound (SIZE_MAX).
std::size_t threads_within_address_limit();

// Asks for 2 MB pages for a block of `bytes` bytes at `block`, if it is one
// of the large blocks that go back to the system when freed (several CPUs
// only, set by guard_memory), before it is first written. The allocation
// functions here do it themselves.
void use_huge_pages(void* block, std::size_t bytes);

// Sets x to 0 and gives its limbs back at once; assigning 0 would keep them
// until x itself goes.
void release(mpz_class& x);

// The same allocation functions, for a library loaded later (FLINT).
void* guarded_malloc(std::size_t size);
void* guarded_calloc(std::size_t count, std::size_t size);
void* guarded_realloc(void* memory, std::size_t size);
void guarded_free(void* memory);
