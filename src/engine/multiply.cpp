// FLINT's FFT works on limbs; the signs and the sizes are ours to handle.

#include "engine/multiply.h"

#include "engine/flint.h"
#include "engine/scratch.h"
#include "engine/squares.h"
#include "engine/thread_pool.h"
#include "engine/threads.h"
#include "engine/transform/kernel.h"
#include "engine/transform/product.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::once_flag flint_started;
int flint_workers = 0; // written once, under flint_started

// Whether a process whose FLINT has no worker multiplies different numbers
// with it all the same: set by the memory policy, read by any thread.
std::atomic<bool> one_thread_products{false};

// How many more threads can be started now, up to `wanted`: each one is
// started, and all are let go together.
int startable_threads(int wanted)
{
    std::mutex gate;
    std::vector<std::thread> started;
    {
        const std::scoped_lock closed(gate);
        for (int i = 0; i < wanted; ++i) {
            try {
                started.emplace_back([&gate] { const std::scoped_lock passed(gate); });
            } catch (const std::exception&) {
                break;
            }
        }
    }
    for (std::thread& thread : started) {
        thread.join();
    }
    return static_cast<int>(started.size());
}

// FLINT waits forever for a pool thread it could not create (an address
// space limit leaves room for few stacks), so its pool is sized to the
// threads that can be started. Ours are started first, and take their share.
// With no room for a worker (one CPU) the products stay with GMP, so FLINT
// is not even loaded for them.
void start_flint()
{
    const std::size_t room = flint_extra_threads();
    const Flint* library = room == 0 ? nullptr : flint();
    if (library == nullptr) {
        return;
    }
    flint_workers = startable_threads(static_cast<int>(room));
    if (flint_workers > 0) {
        library->set_num_threads(flint_workers + 1);
        // That also gave this thread the workers as its own budget; its
        // products on one thread must not take them.
        library->set_num_workers(0);
    }
}

// One thread needs no worker: a product below the threaded sizes reads no
// flint_workers, which start_flint may be writing meanwhile.
int flint_workers_for(unsigned threads)
{
    return threads > 1 ? std::min(static_cast<int>(threads) - 1, flint_workers) : 0;
}

} // namespace

// Every thread has no worker outside a product: start_flint takes back the
// starting thread's.
FlintWorkers::FlintWorkers(const Flint& library, unsigned threads)
    : library_(library), before_(library.get_num_threads() - 1)
{
    library_.set_num_workers(flint_workers_for(threads));
}

FlintWorkers::~FlintWorkers()
{
    library_.set_num_workers(before_);
}

namespace {

void flint_multiply(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads)
{
    const mp_size_t a_limbs = std::abs(a.get_mpz_t()->_mp_size);
    const mp_size_t b_limbs = std::abs(b.get_mpz_t()->_mp_size);
    const bool negative = (mpz_sgn(a.get_mpz_t()) < 0) != (mpz_sgn(b.get_mpz_t()) < 0);
    const mp_srcptr a_data = mpz_limbs_read(a.get_mpz_t());
    const mp_srcptr b_data = mpz_limbs_read(b.get_mpz_t());

    mpz_class product;
    const mp_ptr out = mpz_limbs_write(product.get_mpz_t(), a_limbs + b_limbs);
    const ScratchClaim scratch(
        multiply_scratch_bytes(static_cast<std::size_t>(a_limbs + b_limbs), a_data == b_data));
    const Flint& library = *flint();
    {
        const FlintWorkers workers(library, threads);
        if (a_limbs >= b_limbs) {
            library.mul_fft_main(out, a_data, a_limbs, b_data, b_limbs);
        } else {
            library.mul_fft_main(out, b_data, b_limbs, a_data, a_limbs);
        }
    }
    mpz_limbs_finish(product.get_mpz_t(), negative ? -(a_limbs + b_limbs) : a_limbs + b_limbs);
    r = std::move(product);
}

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

// x mod F into out[0..m], at most 2^(64m): as 2^(64m) = -1 modulo F, the
// m-limb chunks of x add with alternating signs.
void reduce_into(mp_ptr out, const mpz_class& x, mp_size_t m)
{
    const mp_srcptr limbs = mpz_limbs_read(x.get_mpz_t());
    const auto size = static_cast<mp_size_t>(mpz_size(x.get_mpz_t()));
    std::fill_n(out, m + 1, 0);
    mp_limb_signed_t carry = 0; // the sum is out[0..m) + carry 2^(64m)
    for (mp_size_t start = 0; start < size; start += m) {
        const mp_size_t length = std::min(m, size - start);
        if ((start / m) % 2 == 0) {
            carry += static_cast<mp_limb_signed_t>(mpn_add(out, out, m, limbs + start, length));
        } else {
            carry -= static_cast<mp_limb_signed_t>(mpn_sub(out, out, m, limbs + start, length));
        }
    }
    // out + carry 2^(64m) = out - carry modulo F.
    if (carry > 0 && mpn_sub_1(out, out, m, static_cast<mp_limb_t>(carry)) != 0) {
        out[m] = mpn_add_1(out, out, m, 1); // went below 0: F more
    } else if (carry < 0 && mpn_add_1(out, out, m, static_cast<mp_limb_t>(-carry)) != 0) {
        // went past 2^(64m): F less, and 0 - 1 is 2^(64m)
        if (mpn_sub_1(out, out, m, 1) != 0) {
            std::fill_n(out, m, 0);
            out[m] = 1;
        }
    }
}

std::size_t round_up(std::size_t limbs, std::size_t unit)
{
    return (limbs + unit - 1) / unit * unit;
}

// r = a b mod F by the whole product, as multiply() takes it on one thread.
void whole_product_modulo(mpz_class& r, const mpz_class& a, const mpz_class& b, std::size_t m)
{
    mpz_class product;
    multiply(product, a, b, 1);
    reduce_modulo(r, product, m);
}

// FLINT's two transforms modulo F, of about 2m limbs each.
std::size_t modulo_scratch_bytes(std::size_t m)
{
    return 4 * m * sizeof(mp_limb_t);
}

} // namespace

unsigned modulo_depth(std::size_t m)
{
    const std::size_t bits = m * GMP_NUMB_BITS;
    unsigned depth = 1;
    while ((bits >> (depth + 1)) >= modulo_ring_bits && (bits >> (2 * (depth + 1))) >= modulo_min_w) {
        ++depth;
    }
    return depth;
}

std::size_t modulo_unit(unsigned depth)
{
    return std::max((std::size_t{1} << (2 * depth)) / GMP_NUMB_BITS, std::size_t{2} << depth);
}

unsigned deepest_modulo_depth(std::size_t m)
{
    for (unsigned depth = modulo_depth(m); depth > 0; --depth) {
        if (m % modulo_unit(depth) == 0) {
            return depth;
        }
    }
    return 0;
}

std::size_t modulus_limbs(std::size_t limbs)
{
    // With a kernel FLINT is never loaded: any m does for GMP's product.
    const Flint* library = transform_kernel() == nullptr ? flint() : nullptr;
    if (library == nullptr) {
        return limbs;
    }
    if (limbs < static_cast<std::size_t>(modulo_depth_threshold_limbs)) {
        return static_cast<std::size_t>(library->adjust_limbs(static_cast<mp_size_t>(limbs)));
    }
    // A step shallower where the deepest transform would pad m too much.
    const auto padding = static_cast<std::size_t>(static_cast<double>(limbs) * modulo_max_padding);
    unsigned depth = modulo_depth(limbs);
    while (depth > 1 && round_up(limbs, modulo_unit(depth)) - limbs > padding) {
        --depth;
    }
    return round_up(limbs, modulo_unit(depth));
}

void reduce_modulo(mpz_class& r, const mpz_class& x, std::size_t m)
{
    const auto limbs = static_cast<mp_size_t>(m);
    mpz_class reduced;
    reduce_into(mpz_limbs_write(reduced.get_mpz_t(), limbs + 1), x, limbs);
    mpz_limbs_finish(reduced.get_mpz_t(), limbs + 1);
    r = std::move(reduced);
}

void multiply_modulo(mpz_class& r, const mpz_class& a, const mpz_class& b, std::size_t m)
{
    multiply_modulo_at(r, a, b, m,
                       m >= static_cast<std::size_t>(modulo_depth_threshold_limbs) ? deepest_modulo_depth(m)
                                                                                   : 0);
}

void multiply_modulo_at(mpz_class& r, const mpz_class& a, const mpz_class& b, std::size_t m, unsigned depth)
{
    const Flint* library = transform_kernel() == nullptr ? flint() : nullptr;
    if (library == nullptr) {
        whole_product_modulo(r, a, b, m);
        return;
    }
    if (mpz_sgn(a.get_mpz_t()) == 0 || mpz_sgn(b.get_mpz_t()) == 0) {
        r = 0;
        return;
    }
    const auto limbs = static_cast<mp_size_t>(m);
    std::vector<mp_limb_t> a_reduced(m + 1);
    std::vector<mp_limb_t> b_reduced(m + 1);
    reduce_into(a_reduced.data(), a, limbs);
    reduce_into(b_reduced.data(), b, limbs);
    // Our depth takes operands below 2^(64m); 2^(64m) itself, which is -1,
    // is all but never met, and the whole product takes it.
    if (depth > 0 && (a_reduced[m] != 0 || b_reduced[m] != 0)) {
        whole_product_modulo(r, a, b, m);
        return;
    }
    mpz_class product;
    const mp_ptr out = mpz_limbs_write(product.get_mpz_t(), limbs + 1);
    {
        const ScratchClaim scratch(modulo_scratch_bytes(m));
        if (depth > 0) {
            library->mulmod_2expp1_at_depth(out, a_reduced.data(), b_reduced.data(), limbs, depth,
                                            (m * GMP_NUMB_BITS) >> (2 * depth));
        } else {
            std::vector<mp_limb_t> temporary(2 * m + 2); // FLINT's, for its small sizes
            library->mulmod_2expp1(out, a_reduced.data(), b_reduced.data(), limbs, GMP_NUMB_BITS,
                                   temporary.data());
        }
    }
    mpz_limbs_finish(product.get_mpz_t(), limbs + 1);
    r = std::move(product);
}

std::size_t multiply_scratch_bytes(std::size_t limbs, bool square)
{
    const std::size_t bytes = limbs * sizeof(mp_limb_t);
    return bytes / 10 * (square ? square_scratch_tenths : product_scratch_tenths);
}

// Whether a product whose smaller operand has `smaller_limbs` limbs, on
// `threads` threads, takes Karatsuba's step: with three threads to give it,
// from its threshold up to the size where FLINT takes eight. Below that
// FLINT takes four at most, and gains little from the last two: three
// products side by side, each on a third of the threads, beat it.
bool karatsuba_size(long smaller_limbs, unsigned threads)
{
    return threads >= 3 && smaller_limbs >= threaded_karatsuba_threshold_limbs &&
           smaller_limbs < eight_thread_multiply_limbs;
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

// The threads FLINT takes, or 1 for GMP: more than help at a size only slow
// FLINT down.
unsigned flint_threads(long smaller_limbs, unsigned threads)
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

namespace {

// With a kernel: whether a product of balanced operands on `threads`
// threads takes a step, and the threads the transform takes otherwise.
bool transform_step(long smaller_limbs, long larger_limbs, unsigned threads)
{
    return threads >= transform_step_threads && 2 * smaller_limbs > larger_limbs &&
           smaller_limbs >= 2 * transform_kernel()->threshold_limbs &&
           larger_limbs < transform_step_max_limbs;
}

// The threads a transform's product takes: none below the kernel's
// threshold (GMP's), one below threaded_transform_threshold_limbs, where
// sharing out its work costs more than it gains, and all from there.
unsigned transform_threads(long smaller_limbs, unsigned threads)
{
    if (smaller_limbs < transform_kernel()->threshold_limbs) {
        return 0;
    }
    return smaller_limbs < threaded_transform_threshold_limbs ? 1 : threads;
}

} // namespace

unsigned flint_product_threads(long smaller_limbs, unsigned threads)
{
    if (transform_kernel() != nullptr) {
        return transform_step(smaller_limbs, smaller_limbs, threads)
                   ? 0
                   : transform_threads(smaller_limbs, threads);
    }
    if (karatsuba_size(smaller_limbs, threads) || !flint_takes_product(smaller_limbs)) {
        return 0;
    }
    return flint_threads(smaller_limbs, threads);
}

unsigned multiply_threads(long smaller_limbs, unsigned threads)
{
    if (transform_kernel() != nullptr) {
        return transform_step(smaller_limbs, smaller_limbs, threads)
                   ? threads
                   : std::max(1U, transform_threads(smaller_limbs, threads));
    }
    return karatsuba_size(smaller_limbs, threads) ? threads : flint_threads(smaller_limbs, threads);
}

void multiply_on_one_thread_with_flint(bool allowed)
{
    one_thread_products.store(allowed, std::memory_order_relaxed);
}

void start_threaded_multiply()
{
    if (transform_kernel() == nullptr) {
        std::call_once(flint_started, start_flint);
    }
}

namespace {

// Large: FLINT on its threads, or alone in a process whose FLINT has no
// worker where `alone` lets it. Below that, from
// one_thread_flint_threshold_limbs, FLINT still beats GMP alone, once it is
// loaded: loading it costs more than such products gain.
bool flint_takes(long smaller_limbs, bool alone)
{
    if (smaller_limbs >= threaded_multiply_threshold_limbs) {
        start_threaded_multiply(); // no FLINT worker in a one-CPU process
        return flint_workers > 0 || (alone && flint() != nullptr);
    }
    return smaller_limbs >= one_thread_flint_threshold_limbs && alone && loaded_flint() != nullptr;
}

} // namespace

// On one thread where the memory policy lets it.
bool flint_takes_product(long smaller_limbs)
{
    if (transform_kernel() != nullptr) {
        return false;
    }
    return flint_takes(smaller_limbs, one_thread_products.load(std::memory_order_relaxed));
}

namespace {

// Where FLINT squares by mpn_sqr (engine/squares.h), on one thread too, as
// there it beats GMP: whatever the memory policy, as a square while the
// term is computed is of half its size at most, and its scratch stays below
// the peak that the digits set. Otherwise on FLINT's threads only, as GMP
// wins squares on one thread.
bool flint_takes_square(long limbs)
{
    return flint_takes(limbs, flint_squares_by_sqr());
}

// The threads of the product a step keeps on the calling thread, when it
// queues `queued` others on `share` threads each: all that are left.
unsigned calling_share(unsigned threads, unsigned queued, unsigned share)
{
    return threads > queued * share ? threads - queued * share : share;
}

} // namespace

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
    const auto step = [&] {
        if (toom3_step(larger, threads)) {
            toom3_multiply(r, a, b, threads);
        } else {
            karatsuba_multiply(r, a, b, threads);
        }
    };
    if (const TransformKernel* kernel = transform_kernel(); kernel != nullptr) {
        if (transform_step(smaller, larger, threads)) {
            step();
        } else if (smaller >= kernel->threshold_limbs &&
                   transform_fits(static_cast<std::size_t>(a_limbs), static_cast<std::size_t>(b_limbs))) {
            transform_product(r, a, b, transform_threads(smaller, threads));
        } else {
            mpz_mul(r.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
        }
        return;
    }
    if (karatsuba_size(smaller, threads) && 2 * smaller > larger) {
        step();
        return;
    }
    // Outside the step, and for operands too far apart for it: FLINT on the
    // threads that help there, or GMP.
    threads = flint_threads(smaller, threads);
    const bool on_flint = &a != &b ? flint_takes_product(smaller) : flint_takes_square(smaller);
    if (!on_flint) {
        mpz_mul(r.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
        return;
    }
    flint_multiply(r, a, b, threads);
}
