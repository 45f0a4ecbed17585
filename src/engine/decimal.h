// Conversion of big integers to decimal text, on one thread or several.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <memory>
#include <string_view>

// Limbs from which the conversion is split over threads; below it GMP's
// mpz_get_str on the calling thread is as fast (bench/engine: 10^6, 10848
// limbs, 10 ms alone against 7-8 ms split; 10^5, 1085 limbs, no gain).
inline constexpr long parallel_decimal_threshold_limbs = 4000;

// Limbs from which a conversion on one thread is split as on several, with
// no thread: from there the divisions by reciprocal beat mpz_get_str's own
// on one CPU, FLINT's loading included (bench/compare, one CPU).
inline constexpr long one_thread_decimal_threshold_limbs = 45000;

// Digits of the pieces at the bottom, each converted by GMP on one thread, at
// most: small enough that pieces outnumber the threads many times over, large
// enough that queueing one costs nothing next to converting it. Measured end
// to end by bench/compare on 15 CPUs at 5x10^7: 40000 gave 0.43 of the
// reference's time, 20000 gave 0.34, 12000 gave 0.36 with more memory.
inline constexpr std::size_t decimal_piece_digits = 20000;

// Limbs of the power of ten from which a split divides by multiplying with a
// reciprocal rather than by GMP's division. With the remainder modulo 2^N + 1
// (engine/multiply.h), a 2n-by-n division on one thread took, by the
// reciprocal against GMP (2026-12-22, best of many): n = 400 0.92, 700
// 0.82, 2840 0.76, 11360 0.75, 22720 0.59; n = 250 1.19. At 2147483647 on
// 15 CPUs, 700 against 20000: CPU time 145 s against 163, median 13.5 s
// against 15.9 (4 interleaved runs); 5x10^7 on 2 CPUs 857 ms against 980.
inline constexpr long reciprocal_division_threshold_limbs = 700;

struct DecimalText {
    std::unique_ptr<char[]> storage;
    std::string_view digits; // points into storage
};

struct Conversion;

// The powers of ten, and their reciprocals, that convert numbers of up to a
// given count of digits. They take a good part of the conversion's time and
// depend only on the count, so they are made in the background, on the pool,
// while the number itself is computed. A class: it owns that background work.
class DecimalPlan {
public:
    // Starts making the plan for numbers of at most `digits` digits on up to
    // `threads` threads and returns at once. For sizes that GMP converts
    // alone there is nothing to make. The work goes to the pool, which has
    // no worker in a process with one CPU: there the calling thread does it
    // when the conversion waits for it, and no thread starts.
    DecimalPlan(std::size_t digits, unsigned threads);
    DecimalPlan(const DecimalPlan&) = delete;
    DecimalPlan& operator=(const DecimalPlan&) = delete;
    ~DecimalPlan(); // waits for the background work

private:
    friend DecimalText to_decimal(mpz_class&& x, DecimalPlan& plan);
    friend DecimalText to_decimal(const mpz_class& x, DecimalPlan& plan);
    unsigned threads_;
    std::unique_ptr<Conversion> conversion_; // null: GMP converts alone
};

// x in decimal, exactly as mpz_get_str(buffer, 10, x) writes it: a "-" for a
// negative number, no leading zeros, "0" for zero. A large x (from
// parallel_decimal_threshold_limbs, or one_thread_decimal_threshold_limbs
// with one thread) is split, its pieces planned for `threads` threads of
// the pool (none in a process with one CPU); a smaller one is GMP's alone,
// on the calling thread.
DecimalText to_decimal(const mpz_class& x, unsigned threads);

// The same with a plan made beforehand, waiting for it if need be. A plan is
// used up by one conversion. An x with more digits than the plan was made for
// is still converted exactly, with a plan of its own.
DecimalText to_decimal(const mpz_class& x, DecimalPlan& plan);

// The same, taking x over: its memory goes as soon as the first split has
// read it, which lowers the peak at large sizes by x's own size.
DecimalText to_decimal(mpz_class&& x, DecimalPlan& plan);

// What DecimalPlan(digits, threads) and the conversion of a number of that
// many digits cost, in the units of engine/work.h; they add about this much
// to the meter as they go.
double decimal_work(std::size_t digits, unsigned threads);
