// Conversion of big integers to decimal text, on one thread or several.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <memory>
#include <string_view>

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

    // What the plan and a conversion by it add to the meter
    // (engine/base/work.h): its steps' total, or GMP's own conversion's.
    double work() const { return work_; }

private:
    friend DecimalText to_decimal(mpz_class&& x, DecimalPlan& plan);
    unsigned threads_;
    double work_;
    std::unique_ptr<Conversion> conversion_; // null: GMP converts alone
};

// x in decimal, exactly as mpz_get_str(buffer, 10, x) writes it: a "-" for a
// negative number, no leading zeros, "0" for zero. A large x (from
// parallel_decimal_threshold_limbs, or one_thread_decimal_threshold_limbs
// with one thread) is split, its pieces planned for `threads` threads of
// the pool (none in a process with one CPU); a smaller one is GMP's alone,
// on the calling thread.
DecimalText to_decimal(const mpz_class& x, unsigned threads);

// The same with a plan made beforehand, waiting for it if need be, and
// taking x over: its memory goes as soon as the first split has read it,
// which lowers the peak at large sizes by x's own size. A plan is used up
// by one conversion. An x with more digits than the plan was made for is
// still converted exactly, with a plan of its own.
DecimalText to_decimal(mpz_class&& x, DecimalPlan& plan);

// x >= 0 in decimal by the split tree on `threads` threads, whatever its
// size, with a plan made on the spot: for measuring where the split starts
// to pay (bench/tune) and for testing the tree on small numbers.
DecimalText split_decimal(const mpz_class& x, unsigned threads);
