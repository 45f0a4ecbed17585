// The engine's tuning: every threshold, cost share and memory constant.
// bench/tune's crossovers and shares, x86-64 with 15 CPUs, confirmed or set
// end to end by bench/compare; "end to end": whole runs alone (bench/sweep),
// which bench/tune prints again as they are (doc/tuning.md). "15 CPUs": a value
// that depends on the count, set there; the others fit 2 CPUs as well.
#pragma once

#include <cstddef>

// ---- Multiplication (engine/arithmetic/multiply) ----
inline constexpr long threaded_karatsuba_threshold_limbs = 800; // end to end
inline constexpr long threaded_toom3_threshold_limbs = 3000;    // end to end

// ---- Multiplication by the transform (engine/arithmetic/transform) ----
// GMP below these, for each kernel (bench/transform); on 9 threads and
// more, balanced products take a step of Karatsuba, from 15 Toom-3's, so
// that each of theirs has a thread for each prime.
inline constexpr long avx512_transform_threshold_limbs = 700;
inline constexpr long avx2_transform_threshold_limbs = 2700;
inline constexpr unsigned transform_step_threads = 9; // 15 CPUs
// Up to this size: the step's products side by side take their transforms'
// memory each, and past it one transform on all the threads scales.
inline constexpr long transform_step_max_limbs = 300000;
// A product a little too long for a length is done at it, cyclic, with a
// low product, when their transforms cost less than the padded length's,
// the low product's counted this many times: a short transform costs more
// a point, and the low product is padded (bench/transform).
inline constexpr double wrapped_low_product_share = 2;
// Below this size a product by the transform stays on the calling thread.
inline constexpr long threaded_transform_threshold_limbs = 16000; // end to end, 15 CPUs
// A transform of this length and more is cut across the threads of its
// product (bench/transform with 2 threads).
inline constexpr std::size_t threaded_transform_length = std::size_t{1} << 19;
// From this length down a block of a product's transforms goes forward, is
// multiplied and comes back in one visit, while it is in the cache
// (bench/transform).
inline constexpr std::size_t fused_transform_length = std::size_t{1} << 12;
// Below this length the three primes' transforms run side by side, each on
// a third of the threads; from it one after another, in half the memory.
inline constexpr std::size_t prime_groups_length = std::size_t{1} << 21; // 15 CPUs

// ---- The term (engine/fibo) ----
inline constexpr long paired_squaring_threshold_limbs = 4000; // end to end

// ---- Threads (engine/threads) ----
inline constexpr long all_cpus_term_threshold_limbs = 24000; // end to end, 15 CPUs
inline constexpr unsigned mid_term_threads = 10;             // end to end, 15 CPUs

// ---- Linear steps (engine/arithmetic/limbs) ----
inline constexpr long linear_piece_limbs = 1L << 18;

// ---- Decimal conversion (engine/decimal) ----
inline constexpr long parallel_decimal_threshold_limbs = 4000;    // end to end
inline constexpr long one_thread_decimal_threshold_limbs = 45000; // end to end
inline constexpr long reciprocal_division_threshold_limbs = 700;  // end to end
inline constexpr long modular_remainder_threshold_limbs = 16000;  // end to end
inline constexpr std::size_t decimal_piece_digits = 20000;        // end to end

// ---- Cost model (engine/base/work), in multiplications of the size ----
inline constexpr double squaring_share = 0.7;
inline constexpr double gmp_division_share = 2.3;
inline constexpr double reciprocal_division_share = 1.85;
inline constexpr double modular_remainder_division_share = 1.45;
inline constexpr double kept_transform_share = 0.8; // end to end
inline constexpr double two_step_division_share = 2.3;
inline constexpr double newton_share = 1.6;
inline constexpr double gmp_decimal_share = 2.2; // at gmp_decimal_base_limbs
inline constexpr double gmp_decimal_share_per_doubling = 0.5;
inline constexpr double gmp_decimal_base_limbs = 1000;
inline constexpr double small_term_share = 4;
inline constexpr double seconds_per_unit = 21e-9;
inline constexpr double parallel_gain_exponent = 0.5; // end to end
inline constexpr double threaded_term_share = 1.5;    // end to end
inline constexpr double progress_min_seconds = 0.1;

// ---- Memory (engine/memory) ----
inline constexpr std::size_t large_block_bytes = std::size_t{128} << 10; // end to end
inline constexpr std::size_t populated_block_bytes = std::size_t{45} << 20;
inline constexpr std::size_t kept_free_bytes = std::size_t{2} << 20; // end to end
inline constexpr std::size_t thread_stack_bytes = std::size_t{2} << 20;
inline constexpr std::size_t stack_share_of_limit = 4;
inline constexpr int returned_block_bytes = 4 << 20;                       // end to end
inline constexpr std::size_t scratch_floor_bytes = std::size_t{512} << 20; // end to end
// The transforms' scratch at once, in shares of the term's own bytes.
inline constexpr double term_scratch_share = 7.95;                        // end to end
inline constexpr double digits_scratch_share = 6.36;                      // end to end
inline constexpr std::size_t kept_heap_top_bytes = std::size_t{16} << 20; // end to end
inline constexpr std::size_t trimmed_after_term_bytes = std::size_t{1} << 20;
inline constexpr std::size_t heap_top_pad_bytes = std::size_t{1} << 20;
inline constexpr std::size_t heap_trim_threshold_bytes = std::size_t{2} << 20;
// How many of the transform's arrays engine/arithmetic/transform/buffers.h keeps.
inline constexpr std::size_t kept_transform_buffers = 8;
