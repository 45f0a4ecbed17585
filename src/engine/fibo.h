// The term of the Fibonacci series at a position.
#pragma once

#include <gmpxx.h>

#include <cstddef>
#include <cstdint>

// Limbs of F(k) from which the two squarings of a doubling step run side by
// side, each on half of the threads, rather than one after the other on all
// of them. Below FLINT's threshold one squaring has one thread anyway, and
// above it one stops gaining from more threads than half (bench/multiply: 2
// threads at 35000 limbs as fast as 15). bench/engine at 10^7 on 15 CPUs:
// Fibo 0.041 s from 40000 limbs, 0.030 s from 3000 or 8000.
inline constexpr long paired_squaring_threshold_limbs = 4000;

// The term at `posicao`, counting from 1 with terms 1 and 2 both 1; 1 for
// every position below 3, zero and negative ones included. Exact. Large
// terms use up to usable_cpus() threads; small ones are GMP's mpz_fib_ui.
mpz_class Fibo(std::int32_t posicao);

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

// What Fibo(posicao) costs on `threads` threads, in the units of
// engine/work.h; Fibo adds exactly this to the meter as it goes.
double fibo_work(std::int32_t posicao, unsigned threads);
