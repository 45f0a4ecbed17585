// How many threads the engine may have: the one place that reads the
// affinity mask and the address-space limit.
#pragma once

#include <cstddef>

// The CPUs in this process's affinity mask (taskset, cpusets), at least 1.
unsigned usable_cpus();

// How many threads a term of `term_limbs` limbs is computed and converted
// on: one for each usable CPU, but at most mid_term_threads below
// all_cpus_term_threshold_limbs, where starting more workers and faulting
// in their memory costs more than they gain.
unsigned term_threads(std::size_t term_limbs);

// How many threads the pool may start besides the calling one: one fewer
// than the CPUs; under an address-space limit (ulimit -v), at most half the
// thread stacks that fit in 1/stack_share_of_limit of it, so the rest is
// left to the numbers.
std::size_t extra_threads();

// Whether an address-space limit is set.
bool address_space_limited();

// Makes threads started afterwards take small stacks: the engine and GMP
// put their large temporaries on the heap.
void limit_thread_stacks();
