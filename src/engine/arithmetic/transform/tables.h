// The transform's constants for each prime: its roots of unity, laid out as
// the kernels read them, and the constants of the conversion to residues
// and of the Chinese remaindering. Plain data, so that a kernel compiled for
// a vector instruction set shares no code with the rest of the program.
//
// The transform of length n reduces a polynomial modulo x^n - 1 by halves:
// a block of 2m coefficients known modulo x^(2m) - c^2 splits into its
// residues modulo x^m - c and x^m + c, the butterfly (a, b) -> (a + c b,
// a - c b). Numbering the blocks of each level from 0, block j's c is
// T(j) = z^bitrev(j), for z the primes' root of order 2^30 and bitrev the
// reversal of 29 bits; its halves are blocks 2j and 2j + 1 of the next
// level. So one table serves every level and every length.
#pragma once

#include <cstddef>

// T(j) is read for j below 2^(2 twiddle_table_bits): small[j & mask] times
// large[j >> twiddle_table_bits], the two exponents' bits being disjoint.
inline constexpr unsigned twiddle_table_bits = 13;
inline constexpr std::size_t twiddle_table_size = std::size_t{1} << twiddle_table_bits;
// Transforms are at most this long, for T(j) with j below n / 2.
inline constexpr unsigned transform_max_table_log_length = 2 * twiddle_table_bits + 1;

struct PrimeTables {
    double p;
    double p_inverse; // 1 / p, rounded
    double small[twiddle_table_size];
    double large[twiddle_table_size];
    double small_inverse[twiddle_table_size];
    double large_inverse[twiddle_table_size];
    // For the last levels of a block of w w coefficients, transposed so that
    // lane t holds block t's: at level d < log2 w, sub-block s < 2^d, lane t
    // takes T(t 2^d + s), at lanes[(2^d - 1 + s) w + t] (and the inverses).
    double lanes4[3 * 4];
    double lanes4_inverse[3 * 4];
    double lanes8[7 * 8];
    double lanes8_inverse[7 * 8];
};

struct TransformTables {
    PrimeTables prime[3];
    // Garner's constants: p0^-1 mod p1, p0 mod p2 and (p0 p1)^-1 mod p2.
    double p0_inverse_mod_p1;
    double p0_mod_p2;
    double p0p1_inverse_mod_p2;
};

// Made on the first call; safe from any thread.
const TransformTables& transform_tables();
