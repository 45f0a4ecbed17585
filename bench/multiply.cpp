// Where FLINT's threaded FFT starts to beat GMP, which sets
// threaded_multiply_threshold_limbs: squarings of random numbers at a range
// of sizes, GMP's mpz_mul against FLINT's FFT on 2 threads and on every
// usable CPU. Prints the best of a few runs of each.

#include "best_time.h"
#include "engine/thread_pool.h"
#include "engine/threads.h"

#include <flint/fft.h>
#include <flint/flint.h>
#include <gmpxx.h>

#include <algorithm>
#include <cstdio>
#include <functional>

int main()
{
    const int runs = 5;
    const unsigned cpus = usable_cpus();
    gmp_randclass random(gmp_randinit_default);
    std::printf("%10s %10s %10s %10s %10s %10s   (squaring, ms; %u CPUs)\n", "limbs", "GMP", "2 threads", "4",
                "8", "all", cpus);
    for (const long limbs : {10000L, 20000L, 35000L, 50000L, 100000L, 200000L, 500000L, 1000000L, 4000000L}) {
        const mpz_class x = random.get_z_bits(limbs * GMP_NUMB_BITS);
        mpz_class r;
        const double gmp = best_seconds([&] { mpz_mul(r.get_mpz_t(), x.get_mpz_t(), x.get_mpz_t()); }, runs);
        const auto flint = [&] {
            mp_ptr out = mpz_limbs_write(r.get_mpz_t(), 2 * limbs);
            flint_mpn_mul_fft_main(out, mpz_limbs_read(x.get_mpz_t()), limbs, mpz_limbs_read(x.get_mpz_t()),
                                   limbs);
            mpz_limbs_finish(r.get_mpz_t(), 2 * limbs);
        };
        std::printf("%10ld %10.2f", limbs, gmp * 1e3);
        for (const unsigned threads : {2U, 4U, 8U, cpus}) {
            flint_set_num_threads(static_cast<int>(std::min(threads, cpus)));
            std::printf(" %10.2f", best_seconds(flint, runs) * 1e3);
        }
        std::printf("\n");
    }
}
