// FLINT, loaded the first time a multiplication needs it. Linked in, it and
// the libraries it needs (NTL, MPFR, gf2x) would be loaded into every run,
// and that alone would about double the time of a small position.
#pragma once

#include <flint/fft.h>
#include <flint/flint.h>

struct Flint {
    decltype(&flint_mpn_mul_fft_main) mul_fft_main;
    decltype(&flint_set_num_threads) set_num_threads;
    decltype(&flint_get_num_threads) get_num_threads;
    decltype(&_flint_set_num_workers) set_num_workers;
    decltype(&fft_mulmod_2expp1) mulmod_2expp1;
    decltype(&_fft_mulmod_2expp1) mulmod_2expp1_at_depth;
    decltype(&fft_adjust_limbs) adjust_limbs;
    decltype(&fft_split_bits) split_bits;
    decltype(&fft_combine_bits) combine_bits;
    decltype(&fft_precache) precache;
    decltype(&fft_convolution_precache) convolution_precache;
    decltype(&fft_convolution) convolution;
};

// FLINT's functions, or null when it cannot be loaded (multiplication then
// stays with GMP, on one thread). The first call loads it and gives it the
// allocation functions of engine/allocation.h. Safe from any thread.
const Flint* flint();

// FLINT's functions if a call to flint() has loaded them, else null; never
// loads. Safe from any thread.
const Flint* loaded_flint();
