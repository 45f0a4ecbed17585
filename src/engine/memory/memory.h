// How memory is handled for one term: how much the transforms' scratch may
// take at once, whether freed memory stays in the heaps between steps, and when it
// goes back to the system.
#pragma once

#include <cstddef>

// Sets how memory is handled while a term of about `term_limbs` limbs is
// computed on `threads` threads, and the plan for its digits made beside
// it. The largest products take the transform's scratch one after another
// (engine/memory/scratch.h): at once, term_scratch_share of the term's own bytes,
// which leaves room for the plan's products beside the one that makes the
// term, and never less than scratch_floor_bytes (engine/base/tuning.h). With several threads and a term below
// kept_heap_top_bytes, freed memory stays at the top of each heap instead of
// going back to the system between steps.
void prepare_memory_for(std::size_t term_limbs, unsigned threads);

// The same for the conversion of that term, once it is computed, with
// digits_scratch_share: the conversion's products side by side stay below
// the peak that the digits set.
void prepare_memory_for_digits(std::size_t term_limbs);

// Once a term of `term_limbs` limbs and its digits are done with: gives the
// memory they freed back to the system, from every thread's heap, when the
// term was large enough to leave much of it; small terms cost nothing here.
void return_memory_after(std::size_t term_limbs);
