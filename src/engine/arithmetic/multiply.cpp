// The steps of Karatsuba and Toom-3 keep the signs; the transform works on
// limbs, and the signs and the sizes are ours to handle.

#include "engine/arithmetic/multiply.h"

#include "engine/arithmetic/transform/kernel.h"
#include "engine/arithmetic/transform/product.h"
#include "engine/threads/thread_pool.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace {

// r = a b by the transform, for a, b != 0.
void transform_product(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads)
{
    const auto a_limbs = static_cast<std::size_t>(std::abs(a.get_mpz_t()->_mp_size));
    const auto b_limbs = static_cast<std::size_t>(std::abs(b.get_mpz_t()->_mp_size));
    const bool negative = (mpz_sgn(a.get_mpz_t()) < 0) != (mpz_sgn(b.get_mpz_t()) < 0);
    mpz_class product;
    const mp_ptr out = mpz_limbs_write(product.get_mpz_t(), static_cast<mp_size_t>(a_limbs + b_limbs));
    transform_multiply(out, mpz_limbs_read(a.get_mpz_t()), a_limbs, mpz_limbs_read(b.get_mpz_t()), b_limbs,
                       threads);
    const auto size = static_cast<mp_size_t>(a_limbs + b_limbs);
    mpz_limbs_finish(product.get_mpz_t(), negative ? -size : size);
    r = std::move(product);
}

// The products a tree of steps on `threads` threads ends in, each step the
// one of more: Karatsuba's makes three on a third of the threads each,
// Toom-3's five on a fifth.
unsigned step_products(unsigned threads)
{
    if (threads < 3) {
        return 1;
    }
    return std::max(3 * step_products(threads / 3), threads >= 5 ? 5 * step_products(threads / 5) : 0U);
}

// Whether a step on `threads` threads is Toom-3's rather than Karatsuba's:
// where it ends in as many products or more, they are smaller.
bool toom3_step(long larger_limbs, unsigned threads)
{
    return threads >= 5 && larger_limbs >= threaded_toom3_threshold_limbs &&
           5 * step_products(threads / 5) >= 3 * step_products(threads / 3);
}

// Without a kernel: whether a product of balanced operands on `threads`
// threads takes a step, as GMP has no threads of its own.
bool gmp_step(long smaller_limbs, long larger_limbs, unsigned threads)
{
    return threads >= 3 && 2 * smaller_limbs > larger_limbs &&
           smaller_limbs >= threaded_karatsuba_threshold_limbs;
}

// With a kernel: whether a product of balanced operands on `threads`
// threads takes a step, and the threads the transform takes otherwise.
bool transform_step(long smaller_limbs, long larger_limbs, unsigned threads)
{
    return threads >= transform_step_threads && 2 * smaller_limbs > larger_limbs &&
           smaller_limbs >= 2 * transform_kernel()->threshold_limbs &&
           larger_limbs < transform_step_max_limbs;
}

// Whether a product takes a step before anything multiplies it: the
// transform's rule with a kernel, GMP's without.
bool takes_step(long smaller_limbs, long larger_limbs, unsigned threads)
{
    return transform_kernel() != nullptr ? transform_step(smaller_limbs, larger_limbs, threads)
                                         : gmp_step(smaller_limbs, larger_limbs, threads);
}

// The threads a transform's product takes: none below the kernel's
// threshold (GMP's), one below threaded_transform_threshold_limbs, where
// sharing out its work costs more than it gains, and all from there.
unsigned transform_threads(long smaller_limbs, unsigned threads)
{
    if (!transform_takes(smaller_limbs)) {
        return 0;
    }
    return smaller_limbs < threaded_transform_threshold_limbs ? 1 : threads;
}

// The threads of the product a step keeps on the calling thread, when it
// queues `queued` others on `share` threads each: all that are left.
unsigned calling_share(unsigned threads, unsigned queued, unsigned share)
{
    return threads > queued * share ? threads - queued * share : share;
}

} // namespace

unsigned transform_product_threads(long smaller_limbs, unsigned threads)
{
    return takes_step(smaller_limbs, smaller_limbs, threads) ? 0 : transform_threads(smaller_limbs, threads);
}

unsigned multiply_threads(long smaller_limbs, unsigned threads)
{
    return takes_step(smaller_limbs, smaller_limbs, threads)
               ? threads
               : std::max(1U, transform_threads(smaller_limbs, threads));
}

// With a = a1 2^s + a0 and b = b1 2^s + b0,
//   a b = a1 b1 2^2s + ((a1 + a0)(b1 + b0) - a1 b1 - a0 b0) 2^s + a0 b0,
// and a square is three squares. The truncated halves keep a's and b's
// signs, so the identity holds for any signs.
void karatsuba_multiply(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads)
{
    const bool square = &a == &b;
    const auto half_limbs =
        std::max(std::abs(a.get_mpz_t()->_mp_size), std::abs(b.get_mpz_t()->_mp_size)) / 2;
    const auto s = static_cast<mp_bitcnt_t>(half_limbs) * GMP_NUMB_BITS;
    mpz_class a1;
    mpz_class a0;
    mpz_tdiv_q_2exp(a1.get_mpz_t(), a.get_mpz_t(), s);
    mpz_tdiv_r_2exp(a0.get_mpz_t(), a.get_mpz_t(), s);
    const mpz_class a_sum = a1 + a0;
    mpz_class b1;
    mpz_class b0;
    mpz_class b_sum;
    if (!square) {
        mpz_tdiv_q_2exp(b1.get_mpz_t(), b.get_mpz_t(), s);
        mpz_tdiv_r_2exp(b0.get_mpz_t(), b.get_mpz_t(), s);
        b_sum = b1 + b0;
    }
    // The same object twice: a square.
    const mpz_class& b1_or_a1 = square ? a1 : b1;
    const mpz_class& b0_or_a0 = square ? a0 : b0;
    const mpz_class& b_sum_or_a_sum = square ? a_sum : b_sum;
    mpz_class high;
    mpz_class low;
    mpz_class middle;
    {
        TaskGroup sides;
        const unsigned share = std::max(1U, threads / 3);
        sides.run([&] { multiply(high, a1, b1_or_a1, share); });
        sides.run([&] { multiply(low, a0, b0_or_a0, share); });
        multiply(middle, a_sum, b_sum_or_a_sum, calling_share(threads, 2, share));
    }
    middle -= high;
    middle -= low;
    mpz_mul_2exp(high.get_mpz_t(), high.get_mpz_t(), s);
    high += middle;
    mpz_mul_2exp(high.get_mpz_t(), high.get_mpz_t(), s);
    high += low;
    r = std::move(high);
}

namespace {

// a's three pieces of `s` bits, from the lowest: a = a2 x^2 + a1 x + a0 for
// x = 2^s, each with a's sign.
struct Pieces {
    Pieces(const mpz_class& a, mp_bitcnt_t s)
    {
        mpz_tdiv_r_2exp(low.get_mpz_t(), a.get_mpz_t(), s);
        mpz_tdiv_q_2exp(middle.get_mpz_t(), a.get_mpz_t(), s);
        mpz_tdiv_q_2exp(high.get_mpz_t(), middle.get_mpz_t(), s);
        mpz_tdiv_r_2exp(middle.get_mpz_t(), middle.get_mpz_t(), s);
        at_one = low + high;
        at_minus_one = at_one - middle;
        at_one += middle;
        at_minus_two = ((at_minus_one + high) << 1) - low;
    }
    mpz_class low;
    mpz_class middle;
    mpz_class high;
    // The polynomial at 1, -1 and -2.
    mpz_class at_one;
    mpz_class at_minus_one;
    mpz_class at_minus_two;
};

} // namespace

// The product's polynomial r4 x^4 + ... + r0 from its values at 0, 1, -1,
// -2 and infinity, by Bodrato's sequence: two exact halvings and one exact
// division by 3.
void toom3_multiply(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads)
{
    const auto limbs = std::max(std::abs(a.get_mpz_t()->_mp_size), std::abs(b.get_mpz_t()->_mp_size));
    const auto s = static_cast<mp_bitcnt_t>((limbs + 2) / 3) * GMP_NUMB_BITS;
    const Pieces x(a, s);
    std::optional<Pieces> own_y;
    if (&a != &b) {
        own_y.emplace(b, s);
    }
    const Pieces& y = own_y ? *own_y : x; // the same object twice: a square
    mpz_class at_zero;
    mpz_class at_one;
    mpz_class at_minus_one;
    mpz_class at_minus_two;
    mpz_class at_infinity;
    {
        TaskGroup points;
        const unsigned share = std::max(1U, threads / 5);
        points.run([&] { multiply(at_zero, x.low, y.low, share); });
        points.run([&] { multiply(at_one, x.at_one, y.at_one, share); });
        points.run([&] { multiply(at_minus_one, x.at_minus_one, y.at_minus_one, share); });
        points.run([&] { multiply(at_infinity, x.high, y.high, share); });
        multiply(at_minus_two, x.at_minus_two, y.at_minus_two, calling_share(threads, 4, share));
    }
    mpz_class r3 = at_minus_two - at_one;
    mpz_divexact_ui(r3.get_mpz_t(), r3.get_mpz_t(), 3);
    mpz_class r1 = at_one - at_minus_one;
    mpz_tdiv_q_2exp(r1.get_mpz_t(), r1.get_mpz_t(), 1);
    mpz_class r2 = at_minus_one - at_zero;
    r3 = r2 - r3;
    mpz_tdiv_q_2exp(r3.get_mpz_t(), r3.get_mpz_t(), 1);
    r3 += at_infinity << 1;
    r2 += r1;
    r2 -= at_infinity;
    r1 -= r3;
    for (const mpz_class* below : {&r3, &r2, &r1, &at_zero}) {
        mpz_mul_2exp(at_infinity.get_mpz_t(), at_infinity.get_mpz_t(), s);
        at_infinity += *below;
    }
    r = std::move(at_infinity);
}

void multiply(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads)
{
    const long a_limbs = std::abs(a.get_mpz_t()->_mp_size);
    const long b_limbs = std::abs(b.get_mpz_t()->_mp_size);
    const long smaller = std::min(a_limbs, b_limbs);
    const long larger = std::max(a_limbs, b_limbs);
    if (takes_step(smaller, larger, threads)) {
        if (toom3_step(larger, threads)) {
            toom3_multiply(r, a, b, threads);
        } else {
            karatsuba_multiply(r, a, b, threads);
        }
    } else if (transform_takes(smaller) &&
               transform_fits(static_cast<std::size_t>(a_limbs), static_cast<std::size_t>(b_limbs))) {
        transform_product(r, a, b, transform_threads(smaller, threads));
    } else {
        mpz_mul(r.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
    }
}
