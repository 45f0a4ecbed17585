// Conversion of big integers to decimal text on several threads.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <memory>
#include <string_view>

// Limbs from which the conversion is split over threads; below it GMP's
// mpz_get_str on the calling thread is as fast: see bench/engine.cpp.
inline constexpr long parallel_decimal_threshold_limbs = 4000;

// Digits of the pieces at the bottom, each converted by GMP on one thread, at
// most: small enough that pieces outnumber the threads many times over, large
// enough that queueing one costs nothing next to converting it.
inline constexpr std::size_t decimal_piece_digits = 40000;

// Limbs of the power of ten from which a split divides by multiplying with a
// reciprocal (FLINT's threaded FFT) rather than by GMP's one-thread division:
// see bench/engine.cpp.
inline constexpr long reciprocal_division_threshold_limbs = 20000;

struct DecimalText {
    std::unique_ptr<char[]> storage;
    std::string_view digits; // points into storage
};

// x in decimal, exactly as mpz_get_str(buffer, 10, x) writes it: a "-" for a
// negative number, no leading zeros, "0" for zero. With threads > 1 a large x
// is converted on up to that many threads of the pool; a small one, or any x
// with one thread, by GMP alone on the calling thread.
DecimalText to_decimal(const mpz_class& x, unsigned threads);
