// The term engine's parts alone, in process: Fibo against GMP's mpz_fib_ui,
// and to_decimal against mpz_get_str, on 1, 2 and every usable CPU.
// Usage: engine [N ...]   (positions; default 1e5 1e6 1e7 5e7)

#include "best_time.h"
#include "engine/arithmetic/transform/kernel.h"
#include "engine/decimal/decimal.h"
#include "engine/fibo.h"
#include "engine/threads/thread_pool.h"
#include "engine/threads/threads.h"

#include <gmpxx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

// Times the making of a Fibonacci term, then its conversion to decimal, and prints one row per
// position. The kernel is settled before the first timing, so one choice holds for the whole
// table. Within a row GMP and Fibo write the same term in turn, and the conversions that follow
// all read what Fibo left there.
int main(int argc, char** argv)
{
    std::vector<long> positions;
    for (int i = 1; i < argc; ++i) {
        // strtod takes 1e7 as ten million, where an integer parse would stop at the e and give 1.
        positions.push_back(static_cast<long>(std::strtod(argv[i], nullptr)));
    }
    if (positions.empty()) {
        positions = {100000, 1000000, 10000000, 50000000};
    }
    const char* refused = nullptr;
    if (!choose_transform_kernel(&refused)) {
        std::fprintf(stderr, "engine: SARVOLT_KERNEL=%s: not a kernel this CPU runs\n", refused);
        return 2;
    }
    const TransformKernel* kernel = transform_kernel();
    const unsigned cpus = usable_cpus();
    std::printf("kernel: %s\n", kernel != nullptr ? kernel->name : "gmp");
    std::printf("%11s %9s | %9s %9s | %9s %9s %9s %9s   (seconds, best of runs; %u CPUs)\n", "N", "limbs",
                "fib_ui", "Fibo", "get_str", "1 thread", "2", "all", cpus);
    for (const long n : positions) {
        const int runs = n >= 100000000 ? 1 : 3;
        mpz_class term;
        const double fib_ui = best_seconds([&] { mpz_fib_ui(term.get_mpz_t(), n); }, runs);
        // The cast limits positions to 2147483647.
        const double fibo = best_seconds([&] { term = Fibo(static_cast<std::int32_t>(n)); }, runs);
        const double get_str = best_seconds(
            [&] {
                // Two bytes beyond the digit count leave room for a sign and the final null, as
                // mpz_get_str asks. The buffer is allocated inside the timed work but not zeroed.
                const auto text =
                    std::make_unique_for_overwrite<char[]>(mpz_sizeinbase(term.get_mpz_t(), 10) + 2);
                mpz_get_str(text.get(), 10, term.get_mpz_t());
            },
            runs);
        std::printf("%11ld %9zu | %9.4f %9.4f | %9.4f", n, mpz_size(term.get_mpz_t()), fib_ui, fibo, get_str);
        // The cap keeps the columns on a small machine: with one CPU all three run on 1 thread.
        for (const unsigned threads : {1U, 2U, cpus}) {
            std::printf(" %9.4f", best_seconds([&] { to_decimal(term, std::min(threads, cpus)); }, runs));
        }
        std::printf("\n");
    }
}
