// The term of the Fibonacci series at a position.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <cstdint>

// The term at `posicao`, counting from 1 with terms 1 and 2 both 1; 1 for
// every position below 3, zero and negative ones included. Exact. Large
// terms use up to term_threads() threads (engine/threads/threads.h); small ones are
// GMP's mpz_fib_ui.
mpz_class Fibo(std::int32_t posicao);

// The same on up to `threads` threads, for a caller that has read the count
// once for the whole term. Adds fibo_work(posicao, threads) to the meter as
// it goes (engine/base/work.h).
mpz_class Fibo(std::int32_t posicao, unsigned threads);

// Whether the term at `posicao` is below the smallest size from which any
// part of the engine uses threads. Such a term takes well under a
// millisecond: GMP's own routines compute and convert it on one thread,
// with no plan, no progress line, no memory policy, and not even a look at
// the affinity mask.
bool small_term(std::int32_t posicao);

// At least the count of decimal digits of Fibo(posicao), and at most one
// more; known before the term is, so its conversion can be prepared.
std::size_t fibo_digits(std::int32_t posicao);

// At least the count of limbs of Fibo(posicao), and at most one more.
std::size_t fibo_limbs(std::int32_t posicao);

// What Fibo(posicao, threads) costs, in the units of engine/work.h.
double fibo_work(std::int32_t posicao, unsigned threads);
