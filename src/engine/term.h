// The engine's one entrance for the dialogue: a term of the Fibonacci series,
// from its position to its digits.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

// Sets the engine up; call once, before any term and before any thread is
// started. When memory for a term cannot be had, `out_of_memory(position)`
// is called once, from whichever thread ran out, with the term's position;
// it must end the process. Other threads that run out meanwhile wait for
// that end. The products' kernel is the best this CPU runs, or the one
// SARVOLT_KERNEL names (avx512, avx2 or gmp): a name that is none, or a
// kernel this CPU cannot run, is returned and nothing is set up; null
// otherwise. A check of the engine's own that fails, a bug, calls
// `internal_error(what)`, which must end the process with
// internal_error_status (engine/base/faults.h).
const char* start_engine(void (*out_of_memory)(std::int32_t position),
                         void (*internal_error)(const char* what));

struct TermWork;
class MemoryPolicy;

// The term at one position and its digits in decimal. A class: it owns the
// work begun for the term in the background, and the memory it holds.
class Term {
public:
    // Begins the term at `posicao` (any value; as Fibo counts it). A small
    // term costs nothing here; a large one starts the plan for its digits in
    // the background and sets the memory policy for its size.
    explicit Term(std::int32_t posicao);
    Term(const Term&) = delete;
    Term& operator=(const Term&) = delete;
    ~Term(); // gives back to the system what a large term freed

    // Whether the work is long enough to show its progress.
    bool long_work() const;

    // The units the cost model gives the whole work (engine/base/work.h),
    // all added to the meter by the time digits() returns; 0 for a small
    // term, which has no share to show.
    double total_work() const;

    // The share of the work done, 0 to 1, `seconds` after it began; safe
    // from any thread while digits() runs.
    double share_done(double seconds) const;

    // Computes the term and its digits, exactly as mpz_get_str writes them;
    // they stay valid while the Term lives. Call once.
    std::string_view digits();

private:
    std::int32_t posicao_;
    std::unique_ptr<MemoryPolicy> memory_; // put back last, once all else is freed; null for a small term
    std::unique_ptr<TermWork> work_;       // null for a small term
    std::unique_ptr<char[]> storage_;
};
