// FLINT's FFT works on limbs; the signs and the sizes are ours to handle.

#include "engine/multiply.h"

#include "engine/thread_pool.h"

#include <flint/fft.h>
#include <flint/flint.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

std::once_flag flint_started;

// FLINT's worker budget is per thread and ours threads start with none, so
// each multiplication sets its own and puts the old one back.
void flint_multiply(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads)
{
    std::call_once(flint_started, [] { flint_set_num_threads(static_cast<int>(usable_cpus())); });
    const mp_size_t a_limbs = std::abs(a.get_mpz_t()->_mp_size);
    const mp_size_t b_limbs = std::abs(b.get_mpz_t()->_mp_size);
    const bool negative = (mpz_sgn(a.get_mpz_t()) < 0) != (mpz_sgn(b.get_mpz_t()) < 0);
    const mp_srcptr a_data = mpz_limbs_read(a.get_mpz_t());
    const mp_srcptr b_data = mpz_limbs_read(b.get_mpz_t());

    mpz_class product;
    const mp_ptr out = mpz_limbs_write(product.get_mpz_t(), a_limbs + b_limbs);
    const int budget = flint_get_num_threads() - 1;
    _flint_set_num_workers(static_cast<int>(threads) - 1);
    if (a_limbs >= b_limbs) {
        flint_mpn_mul_fft_main(out, a_data, a_limbs, b_data, b_limbs);
    } else {
        flint_mpn_mul_fft_main(out, b_data, b_limbs, a_data, a_limbs);
    }
    _flint_set_num_workers(budget);
    mpz_limbs_finish(product.get_mpz_t(), negative ? -(a_limbs + b_limbs) : a_limbs + b_limbs);
    r = std::move(product);
}

// More threads than help at a size only slow FLINT down.
unsigned helpful_threads(long smaller_limbs, unsigned threads)
{
    if (smaller_limbs < threaded_multiply_threshold_limbs) {
        return 1;
    }
    if (smaller_limbs < four_thread_multiply_limbs) {
        return std::min(threads, 2U);
    }
    if (smaller_limbs < eight_thread_multiply_limbs) {
        return std::min(threads, 4U);
    }
    if (smaller_limbs < all_thread_multiply_limbs) {
        return std::min(threads, 8U);
    }
    return threads;
}

} // namespace

void multiply(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads)
{
    const long smaller = std::min(std::abs(a.get_mpz_t()->_mp_size), std::abs(b.get_mpz_t()->_mp_size));
    threads = helpful_threads(smaller, threads);
    if (threads < 2) {
        mpz_mul(r.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
        return;
    }
    flint_multiply(r, a, b, threads);
}
