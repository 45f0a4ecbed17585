// FLINT's product cuts each operand into coefficients of `bits` bits, held
// in rings modulo 2^(n w) + 1 with n = 2^depth, and convolves them by a
// transform of length 4n truncated to the coefficients the product needs.
// Its own products pick a shape for three transforms; with one of them
// kept, the point-by-point products weigh more, and a deeper transform with
// smaller rings costs less. Not truncated, the transform's convolution is
// cyclic: the coefficients past 4n wrap onto the first ones, which is a
// product modulo 2^(4n bits) - 1.

#include "engine/shared_factor.h"

#include "engine/allocation.h"
#include "engine/flint.h"
#include "engine/limbs.h"
#include "engine/multiply.h"
#include "engine/scratch.h"
#include "engine/thread_pool.h"
#include "engine/transform/kernel.h"
#include "engine/transform/product.h"
#include "engine/tuning.h"

#include <flint/fft_tuning.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr unsigned deepest_transform = 24;
constexpr unsigned shallowest_transform = 6; // FLINT's least
// Rings this large hold a product of a few hundred million limbs at the
// deepest shape, past any conversion's: the search for w ends there.
constexpr std::size_t largest_ring_limbs = 2048;

// Limbs from guarded_malloc, given back with guarded_free.
struct LimbsFree {
    void operator()(mp_limb_t* limbs) const { guarded_free(limbs); }
};
using Limbs = std::unique_ptr<mp_limb_t[], LimbsFree>;

Limbs allocate_limbs(std::size_t count)
{
    return Limbs(static_cast<mp_limb_t*>(guarded_malloc(count * sizeof(mp_limb_t))));
}

// The sizes that follow from a shape.
struct Layout {
    // A product's coefficient sums up to 2n products of two coefficients,
    // a cyclic one's up to 4n: below 2^(n w) either way.
    explicit Layout(TransformShape shape)
        : n(std::size_t{1} << shape.depth), ring_limbs(n * shape.w / GMP_NUMB_BITS),
          bits((n * shape.w - (shape.depth + (shape.cyclic ? 2 : 1))) / 2)
    {
    }
    std::size_t coefficients(std::size_t limbs) const { return (limbs * GMP_NUMB_BITS - 1) / bits + 1; }
    // M of a cyclic product: 4n coefficients' bits.
    std::size_t cyclic_bits() const { return 4 * n * bits; }
    std::size_t n;
    std::size_t ring_limbs; // a coefficient takes one more
    std::size_t bits;       // an operand's bits per coefficient
};

// 4n coefficients of ring_limbs + 1 limbs, and FLINT's scratch after them:
// three coefficients and a product of two. A cyclic product's operand is
// below 2^M, but its last limb may reach past M bits, so its split may
// write one more coefficient, a zero that the transform never reads.
struct Coefficients {
    explicit Coefficients(const Layout& layout)
        : size(layout.ring_limbs + 1), storage(allocate_limbs((4 * layout.n + 6) * size)),
          at(4 * layout.n + 1)
    {
        for (std::size_t i = 0; i < at.size(); ++i) {
            at[i] = storage.get() + i * size;
        }
        mp_limb_t* scratch = storage.get() + at.size() * size;
        t1 = scratch;
        t2 = scratch + size;
        s1 = scratch + 2 * size;
        tt = scratch + 3 * size;
    }
    // x's coefficients, and zeros after them, those on up to `threads`
    // threads of the pool; returns how many x has.
    std::size_t split(const Flint& library, const mpz_class& x, const Layout& layout, unsigned threads = 1)
    {
        const auto count = static_cast<std::size_t>(library.split_bits(
            at.data(), mpz_limbs_read(x.get_mpz_t()), static_cast<mp_size_t>(mpz_size(x.get_mpz_t())),
            layout.bits, static_cast<mp_size_t>(layout.ring_limbs)));
        // The coefficients lie one after another in storage, before the scratch.
        mp_limb_t* const zeros = storage.get() + count * size;
        const std::size_t zero_limbs = (at.size() - count) * size;
        const std::size_t pieces = limb_pieces(zero_limbs, threads);
        run_each(pieces, [&](std::size_t i) {
            std::fill(zeros + zero_limbs * i / pieces, zeros + zero_limbs * (i + 1) / pieces, 0);
        });
        return count;
    }
    std::size_t bytes() const { return (at.size() + 5) * size * sizeof(mp_limb_t); }

    std::size_t size;
    Limbs storage;
    std::vector<mp_limb_t*> at; // FLINT swaps these with t1, t2 and s1 as it goes
    mp_limb_t* t1;
    mp_limb_t* t2;
    mp_limb_t* s1;
    mp_limb_t* tt;
};

// Whether x >= 2^bits, for x >= 0.
bool bit_length_above(const mpz_class& x, mp_bitcnt_t bits)
{
    return mpz_sgn(x.get_mpz_t()) > 0 && mpz_sizeinbase(x.get_mpz_t(), 2) > bits;
}

// s's low `bits` bits in the reverse order.
std::size_t reversed_bits(std::size_t s, unsigned bits)
{
    std::size_t r = 0;
    for (unsigned i = 0; i < bits; ++i) {
        r = (r << 1) | ((s >> i) & 1);
    }
    return r;
}

// The transform's coefficients that a product reads, in FLINT's order: the
// first 2n, and of the other 2n those the truncation keeps, which its
// deeper transforms leave in rows of 2^(depth/2) in bit-reversed order.
std::vector<std::size_t> kept_coefficients(unsigned depth, std::size_t trunc)
{
    const std::size_t n = std::size_t{1} << depth;
    std::vector<std::size_t> kept;
    if (depth <= 6) {
        for (std::size_t j = 0; j < 2 * ((trunc + 1) / 2); ++j) {
            kept.push_back(j);
        }
        return kept;
    }
    const std::size_t row = std::size_t{1} << (depth / 2);
    const std::size_t rounded = 2 * row * ((trunc + 2 * row - 1) / (2 * row));
    for (std::size_t j = 0; j < 2 * n; ++j) {
        kept.push_back(j);
    }
    for (std::size_t s = 0; s < (rounded - 2 * n) / row; ++s) {
        const std::size_t t = reversed_bits(s, depth - depth / 2 + 1);
        for (std::size_t u = 0; u < row; ++u) {
            kept.push_back(2 * n + t * row + u);
        }
    }
    return kept;
}

// Whether FLINT's point-by-point products take rings of `limbs` limbs: any
// up to its pointwise limit, and past it, where a transform of their own
// multiplies them, the sizes its fft_adjust_limbs gives.
bool flint_takes_rings(std::size_t limbs)
{
    if (limbs <= FFT_MULMOD_2EXPP1_CUTOFF) {
        return true;
    }
    const Flint* library = flint();
    return library != nullptr &&
           static_cast<std::size_t>(library->adjust_limbs(static_cast<mp_size_t>(limbs))) == limbs;
}

// At `depth`, the least w whose rings are of shared_ring_limbs up to
// largest_ring_limbs, FLINT takes them, and whose layout `fits`; none
// (depth 0) if no such w.
template <class Fits> TransformShape least_shape(unsigned depth, bool cyclic, Fits fits)
{
    for (std::size_t w = 1;; ++w) {
        const TransformShape shape{depth, w, cyclic};
        const Layout layout(shape);
        if (layout.ring_limbs > largest_ring_limbs) {
            return {};
        }
        if (layout.ring_limbs >= shared_ring_limbs && flint_takes_rings(layout.ring_limbs) && fits(layout)) {
            return shape;
        }
    }
}

} // namespace

struct FactorTransform {
    TransformShape shape;
    std::size_t factor_limbs = 0;
    std::size_t factor_coefficients = 0;
    std::size_t trunc = 0;      // for a cyclic one, 4n
    Limbs storage;              // the kept coefficients
    std::vector<mp_limb_t*> at; // as Coefficients::at, null where a product reads none
};

namespace {

std::unique_ptr<FactorTransform> make_transform(const Flint& library, const mpz_class& factor,
                                                TransformShape shape, std::size_t a_limbs_bound)
{
    auto made = std::make_unique<FactorTransform>();
    const Layout layout(shape);
    made->shape = shape;
    made->factor_limbs = mpz_size(factor.get_mpz_t());
    Coefficients whole(layout);
    const ScratchClaim scratch(whole.bytes());
    made->factor_coefficients = whole.split(library, factor, layout);
    made->trunc = shape.cyclic ? 4 * layout.n
                               : std::max(layout.coefficients(a_limbs_bound) + made->factor_coefficients - 1,
                                          2 * layout.n + 1);
    library.precache(whole.at.data(), shape.depth, static_cast<mp_size_t>(layout.ring_limbs),
                     static_cast<mp_size_t>(made->trunc), &whole.t1, &whole.t2, &whole.s1);
    const std::vector<std::size_t> kept = kept_coefficients(shape.depth, made->trunc);
    made->storage = allocate_limbs(kept.size() * whole.size);
    made->at.assign(4 * layout.n + 1, nullptr);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        mp_limb_t* place = made->storage.get() + i * whole.size;
        std::copy_n(whole.at[kept[i]], whole.size, place);
        made->at[kept[i]] = place;
    }
    return made;
}

// Limbs that hold a cyclic product's coefficients evaluated at 2^bits: 4n
// of them, each below 2^(2 bits + depth + 2).
std::size_t cyclic_product_limbs(const Layout& layout, TransformShape shape)
{
    return (layout.cyclic_bits() + 2 * layout.bits + shape.depth + 2) / GMP_NUMB_BITS + 1;
}

// The product of `length` coefficients evaluated at 2^bits, modulo
// 2^(64 r_limbs), as FLINT's combine_bits makes it, on up to `threads`
// threads. Each adds a run of coefficients into its own stretch of limbs,
// those whose ring_limbs + 1 limbs end within it; the few that reach past
// it are added afterwards, one by one. Runs start at multiples of 64
// coefficients, whose first bits are a limb's first, as combine_bits
// takes the first of its coefficients.
mpz_class combined(const Flint& library, mp_limb_t** at, std::size_t length, const Layout& layout,
                   std::size_t r_limbs, unsigned threads = 1)
{
    mpz_class product;
    const mp_ptr out = mpz_limbs_write(product.get_mpz_t(), static_cast<mp_size_t>(r_limbs));
    const std::size_t window = layout.ring_limbs + 1;
    const auto first_limb = [&](std::size_t i) { return std::min(i * layout.bits / GMP_NUMB_BITS, r_limbs); };
    const std::size_t runs = std::min(limb_pieces(r_limbs, threads), std::max<std::size_t>(1, length / 64));
    const auto run_start = [&](std::size_t j) { return j == runs ? length : length * j / runs / 64 * 64; };
    std::vector<std::size_t> reaching_past(runs); // each run's first coefficient added afterwards
    run_each(runs, [&](std::size_t j) {
        const std::size_t begin = run_start(j);
        const std::size_t end = run_start(j + 1);
        const std::size_t begin_limb = first_limb(begin);
        const std::size_t end_limb = j + 1 == runs ? r_limbs : first_limb(end);
        std::fill(out + begin_limb, out + end_limb, 0);
        std::size_t within = begin;
        while (within < end && first_limb(within) + window < end_limb) {
            ++within;
        }
        reaching_past[j] = within;
        library.combine_bits(out + begin_limb, at + begin, static_cast<slong>(within - begin), layout.bits,
                             static_cast<mp_size_t>(layout.ring_limbs),
                             static_cast<mp_size_t>(end_limb - begin_limb));
    });
    // As combine_bits adds them, with the carry now carried on: what lies
    // past a coefficient's limbs is no longer zero.
    std::vector<mp_limb_t> shifted(window);
    for (std::size_t j = 0; j < runs; ++j) {
        for (std::size_t i = reaching_past[j]; i < run_start(j + 1) && first_limb(i) < r_limbs; ++i) {
            const unsigned shift = i * layout.bits % GMP_NUMB_BITS;
            if (shift == 0) {
                std::copy_n(at[i], window, shifted.data());
            } else {
                mpn_lshift(shifted.data(), at[i], static_cast<mp_size_t>(window), shift);
            }
            const std::size_t room = r_limbs - first_limb(i);
            mpn_add(out + first_limb(i), out + first_limb(i), static_cast<mp_size_t>(room), shifted.data(),
                    static_cast<mp_size_t>(std::min(window, room)));
        }
    }
    mpz_limbs_finish(product.get_mpz_t(), static_cast<mp_size_t>(r_limbs));
    return product;
}

// The product's coefficients, evaluated at 2^bits: a_coefficients of a's
// and the factor's make a product's, and 4n a cyclic one's, each below
// 2^(2 bits + depth + 2).
void multiply_by_transform(mpz_class& r, const Flint& library, const mpz_class& a,
                           const FactorTransform& factor)
{
    const Layout layout(factor.shape);
    const std::size_t a_limbs = mpz_size(a.get_mpz_t());
    const std::size_t r_limbs =
        factor.shape.cyclic ? cyclic_product_limbs(layout, factor.shape) : a_limbs + factor.factor_limbs;
    mpz_class product;
    {
        Coefficients coefficients(layout);
        const ScratchClaim scratch(coefficients.bytes());
        const std::size_t a_coefficients = coefficients.split(library, a, layout);
        // FLINT reads the kept transform only.
        library.convolution_precache(coefficients.at.data(), const_cast<mp_limb_t**>(factor.at.data()),
                                     factor.shape.depth, static_cast<mp_size_t>(layout.ring_limbs),
                                     static_cast<mp_size_t>(factor.trunc), &coefficients.t1, &coefficients.t2,
                                     &coefficients.s1, &coefficients.tt);
        const std::size_t length =
            factor.shape.cyclic ? factor.trunc : a_coefficients + factor.factor_coefficients - 1;
        product = combined(library, coefficients.at.data(), length, layout, r_limbs);
    }
    r = std::move(product);
}

} // namespace

SharedTransform::SharedTransform() = default;
SharedTransform::~SharedTransform() = default;

void SharedTransform::release()
{
    transform_.reset();
    factor_.reset();
}

namespace {

// Whether the transform takes a product whose smaller operand has `limbs`.
bool transform_takes(std::size_t limbs)
{
    const TransformKernel* kernel = transform_kernel();
    return kernel != nullptr && limbs >= static_cast<std::size_t>(kernel->threshold_limbs);
}

// r = a by the kept factor, for a > 0.
void multiply_by_kept(mpz_class& r, const mpz_class& a, const TransformFactor& factor)
{
    const std::size_t a_limbs = mpz_size(a.get_mpz_t());
    const std::size_t limbs = factor.product_limbs(a_limbs);
    mpz_class product;
    factor.multiply(mpz_limbs_write(product.get_mpz_t(), static_cast<mp_size_t>(limbs)),
                    mpz_limbs_read(a.get_mpz_t()), a_limbs, 1);
    mpz_limbs_finish(product.get_mpz_t(), static_cast<mp_size_t>(limbs));
    r = std::move(product);
}

} // namespace

TransformShape shared_transform_shape(std::size_t a_limbs, std::size_t b_limbs)
{
    for (unsigned depth = deepest_transform; depth >= shallowest_transform; --depth) {
        const auto needed = [&](const Layout& layout) {
            return layout.coefficients(a_limbs) + layout.coefficients(b_limbs) - 1;
        };
        const TransformShape shape =
            least_shape(depth, false, [&](const Layout& layout) { return needed(layout) <= 4 * layout.n; });
        // Otherwise half of it or more would be padding: shallower.
        if (shape.depth != 0 && needed(Layout(shape)) > 2 * Layout(shape).n) {
            return shape;
        }
    }
    return {};
}

void multiply_shared(mpz_class& r, const mpz_class& a, const mpz_class& factor, SharedTransform& shared,
                     std::size_t a_limbs_bound)
{
    const std::size_t a_limbs = mpz_size(a.get_mpz_t());
    const std::size_t factor_limbs = mpz_size(factor.get_mpz_t());
    if (a_limbs > 0 && a_limbs <= a_limbs_bound && &a != &factor &&
        transform_takes(std::min(a_limbs, factor_limbs)) && transform_fits(a_limbs_bound, factor_limbs)) {
        std::call_once(shared.made_, [&] {
            shared.factor_ = std::make_unique<TransformFactor>(mpz_limbs_read(factor.get_mpz_t()),
                                                               factor_limbs, a_limbs_bound, 0, 1);
        });
        multiply_by_kept(r, a, *shared.factor_);
        return;
    }
    const bool by_flint = a_limbs > 0 && a_limbs <= a_limbs_bound && &a != &factor &&
                          flint_takes_product(static_cast<long>(std::min(a_limbs, factor_limbs)));
    if (by_flint) {
        std::call_once(shared.made_, [&] {
            const TransformShape shape = shared_transform_shape(a_limbs_bound, factor_limbs);
            if (shape.depth != 0) {
                shared.transform_ = make_transform(*flint(), factor, shape, a_limbs_bound);
            }
        });
    }
    if (!by_flint || shared.transform_ == nullptr) {
        multiply(r, a, factor, 1);
        return;
    }
    multiply_by_transform(r, *flint(), a, *shared.transform_);
}

namespace {

// About what a cyclic product of this shape costs, in M's bits: rings past
// FLINT's pointwise limit cost more for each bit, as each of their products
// is a transform of its own, and more the larger they are.
double cyclic_cost(const Layout& layout)
{
    const auto bits = static_cast<double>(layout.cyclic_bits());
    if (layout.ring_limbs <= FFT_MULMOD_2EXPP1_CUTOFF) {
        return bits;
    }
    const double doublings = std::log2(static_cast<double>(layout.ring_limbs) / FFT_MULMOD_2EXPP1_CUTOFF);
    return bits * (1 + cyclic_large_ring_share * (1 + doublings));
}

} // namespace

TransformShape cyclic_transform_shape(mp_bitcnt_t at_least_bits)
{
    TransformShape best;
    double best_cost = 0;
    for (unsigned depth = deepest_transform; depth >= shallowest_transform; --depth) {
        const TransformShape shape = least_shape(
            depth, true, [&](const Layout& layout) { return layout.cyclic_bits() >= at_least_bits; });
        if (shape.depth == 0 || static_cast<double>(Layout(shape).cyclic_bits()) >
                                    cyclic_max_padding * static_cast<double>(at_least_bits)) {
            continue;
        }
        const double cost = cyclic_cost(Layout(shape));
        if (best.depth == 0 || cost < best_cost) {
            best = shape;
            best_cost = cost;
        }
    }
    return best;
}

mp_bitcnt_t cyclic_modulus_bits(std::size_t factor_limbs, mp_bitcnt_t at_least_bits)
{
    if (transform_kernel() != nullptr) {
        return transform_takes(factor_limbs) ? transform_cyclic_bits(at_least_bits) : 0;
    }
    if (!flint_takes_product(static_cast<long>(factor_limbs))) {
        return 0;
    }
    const TransformShape shape = cyclic_transform_shape(at_least_bits);
    return shape.depth == 0 ? 0 : Layout(shape).cyclic_bits();
}

void reduce_cyclic(mpz_class& r, const mpz_class& x, mp_bitcnt_t bits, unsigned threads)
{
    // 2^bits is 1: the bits from `bits` up add to those below.
    if (bit_length_above(x, bits)) {
        mpz_class reduced;
        const mpz_class* from = &x;
        do {
            mpz_class high;
            shift_right(high, *from, bits, threads);
            low_bits(reduced, *from, bits, threads);
            add(reduced, reduced, high, threads);
            from = &reduced;
        } while (bit_length_above(reduced, bits));
        r = std::move(reduced);
    } else if (&r != &x) {
        r = x;
    }
    // 2^bits - 1 itself is 0.
    if (mpz_scan0(r.get_mpz_t(), 0) == bits) {
        r = 0;
    }
}

namespace {

// x where it is below 2^bits, which a cyclic transform of M = `bits` holds
// as it is, not copied; otherwise its residue, made in `wrapped`.
const mpz_class& within_bits(const mpz_class& x, mpz_class& wrapped, mp_bitcnt_t bits, unsigned threads)
{
    if (!bit_length_above(x, bits)) {
        return x;
    }
    reduce_cyclic(wrapped, x, bits, threads);
    return wrapped;
}

} // namespace

void multiply_cyclic_shared(mpz_class& r, const mpz_class& a, const mpz_class& factor,
                            SharedTransform& shared, mp_bitcnt_t bits)
{
    // 2^M - 1 itself is 0, which `wrapped` holds at first.
    mpz_class wrapped;
    const mpz_class& reduced =
        mpz_scan0(a.get_mpz_t(), 0) == bits ? wrapped : within_bits(a, wrapped, bits, 1);
    if (transform_kernel() != nullptr) {
        std::call_once(shared.made_, [&] {
            mpz_class factor_wrapped;
            const mpz_class& below = within_bits(factor, factor_wrapped, bits, 1);
            if (mpz_sgn(below.get_mpz_t()) > 0) {
                shared.factor_ = std::make_unique<TransformFactor>(mpz_limbs_read(below.get_mpz_t()),
                                                                   mpz_size(below.get_mpz_t()), 0, bits, 1);
            }
        });
        mpz_class product;
        if (shared.factor_ != nullptr && mpz_sgn(reduced.get_mpz_t()) > 0) {
            multiply_by_kept(product, reduced, *shared.factor_);
        }
        reduce_cyclic(product, product, bits, 1);
        r = std::move(product);
        return;
    }
    std::call_once(shared.made_, [&] {
        const TransformShape shape = cyclic_transform_shape(bits);
        if (shape.depth != 0 && Layout(shape).cyclic_bits() == bits && flint() != nullptr) {
            // The transform holds 4n coefficients, M bits: a factor past
            // them wraps onto them first.
            mpz_class factor_wrapped;
            shared.transform_ =
                make_transform(*flint(), within_bits(factor, factor_wrapped, bits, 1), shape, 0);
        }
    });
    mpz_class product;
    if (shared.transform_ != nullptr && mpz_sgn(reduced.get_mpz_t()) > 0) {
        multiply_by_transform(product, *flint(), reduced, *shared.transform_);
    } else {
        mpz_mul(product.get_mpz_t(), reduced.get_mpz_t(), factor.get_mpz_t());
    }
    reduce_cyclic(product, product, bits, 1);
    r = std::move(product);
}

namespace {

// FLINT's scratch for each thread of a threaded transform: three
// coefficients and a product of two.
struct ThreadScratch {
    ThreadScratch(std::size_t threads, std::size_t size)
        : storage(allocate_limbs(5 * threads * size)), t1(threads), t2(threads), s1(threads), tt(threads)
    {
        for (std::size_t i = 0; i < threads; ++i) {
            mp_limb_t* own = storage.get() + 5 * i * size;
            t1[i] = own;
            t2[i] = own + size;
            s1[i] = own + 2 * size;
            tt[i] = own + 3 * size;
        }
    }
    Limbs storage;
    std::vector<mp_limb_t*> t1;
    std::vector<mp_limb_t*> t2;
    std::vector<mp_limb_t*> s1;
    std::vector<mp_limb_t*> tt;
};

// The cyclic product of a, b < 2^M on FLINT's workers, as the budget set
// for this thread gives them, evaluated but not reduced.
mpz_class threaded_cyclic_product(const Flint& library, const mpz_class& a, const mpz_class& b,
                                  TransformShape shape)
{
    const Layout layout(shape);
    const auto threads = static_cast<std::size_t>(library.get_num_threads());
    Coefficients first(layout);
    Coefficients second(layout);
    ThreadScratch scratch(threads, first.size);
    const ScratchClaim claim(first.bytes() + second.bytes() + 5 * threads * first.size * sizeof(mp_limb_t));
    first.split(library, a, layout, static_cast<unsigned>(threads));
    second.split(library, b, layout, static_cast<unsigned>(threads));
    library.convolution(first.at.data(), second.at.data(), shape.depth, static_cast<slong>(layout.ring_limbs),
                        static_cast<slong>(4 * layout.n), scratch.t1.data(), scratch.t2.data(),
                        scratch.s1.data(), scratch.tt.data());
    return combined(library, first.at.data(), 4 * layout.n, layout, cyclic_product_limbs(layout, shape),
                    static_cast<unsigned>(threads));
}

} // namespace

void multiply_cyclic(mpz_class& r, const mpz_class& a, const mpz_class& b, mp_bitcnt_t bits, unsigned threads)
{
    if (transform_kernel() != nullptr) {
        mpz_class a_wrapped;
        mpz_class b_wrapped;
        const mpz_class& a_below = within_bits(a, a_wrapped, bits, threads);
        const mpz_class& b_below = &a == &b ? a_below : within_bits(b, b_wrapped, bits, threads);
        if (mpz_sgn(a_below.get_mpz_t()) == 0 || mpz_sgn(b_below.get_mpz_t()) == 0 ||
            mpz_scan0(a_below.get_mpz_t(), 0) == bits || mpz_scan0(b_below.get_mpz_t(), 0) == bits) {
            r = 0; // one is 0, or 2^M - 1, which is 0
            return;
        }
        const std::size_t limbs = transform_cyclic_limbs(bits);
        mpz_class product;
        transform_multiply_cyclic(mpz_limbs_write(product.get_mpz_t(), static_cast<mp_size_t>(limbs)),
                                  mpz_limbs_read(a_below.get_mpz_t()), mpz_size(a_below.get_mpz_t()),
                                  mpz_limbs_read(b_below.get_mpz_t()), mpz_size(b_below.get_mpz_t()), bits,
                                  threads);
        mpz_limbs_finish(product.get_mpz_t(), static_cast<mp_size_t>(limbs));
        reduce_cyclic(product, product, bits, threads);
        r = std::move(product);
        return;
    }
    const TransformShape shape = cyclic_transform_shape(bits);
    const Flint* library = flint();
    if (threads < 2 || shape.depth == 0 || Layout(shape).cyclic_bits() != bits || library == nullptr) {
        SharedTransform once;
        multiply_cyclic_shared(r, a, b, once, bits);
        return;
    }
    // The transform holds operands below 2^M: one past it wraps first.
    mpz_class a_wrapped;
    mpz_class b_wrapped;
    const mpz_class& a_below = within_bits(a, a_wrapped, bits, threads);
    const mpz_class& b_below = within_bits(b, b_wrapped, bits, threads);
    if (mpz_sgn(a_below.get_mpz_t()) == 0 || mpz_sgn(b_below.get_mpz_t()) == 0) {
        r = 0; // nothing to split
        return;
    }
    mpz_class product;
    {
        const FlintWorkers workers(*library, threads);
        product = threaded_cyclic_product(*library, a_below, b_below, shape);
    }
    reduce_cyclic(product, product, bits, threads);
    r = std::move(product);
}
