// The transform keeps the factor's residues (engine/arithmetic/transform/product.h);
// the signs, the sizes and the wraps modulo 2^M - 1 are ours to handle.

#include "engine/arithmetic/shared_factor.h"

#include "engine/arithmetic/limbs.h"
#include "engine/arithmetic/multiply.h"
#include "engine/arithmetic/transform/kernel.h"
#include "engine/arithmetic/transform/product.h"

#include <algorithm>

namespace {

// Whether x >= 2^bits, for x >= 0.
bool bit_length_above(const mpz_class& x, mp_bitcnt_t bits)
{
    // GMP counts 0 as one binary digit long, so the sign is tested first. For bits = 4, 15 has 4
    // digits and is not above, while 16 has 5 and is.
    return mpz_sgn(x.get_mpz_t()) > 0 && mpz_sizeinbase(x.get_mpz_t(), 2) > bits;
}

} // namespace

SharedTransform::SharedTransform() = default;
SharedTransform::~SharedTransform() = default;

void SharedTransform::release()
{
    // This frees the factor but leaves made_ as it is, and call_once runs its work only once:
    // release belongs after the last product that uses this object.
    factor_.reset();
}

namespace {

// r = a by the kept factor, for a > 0.
void multiply_by_kept(mpz_class& r, const mpz_class& a, const TransformFactor& factor)
{
    const std::size_t a_limbs = mpz_size(a.get_mpz_t());
    const std::size_t limbs = factor.product_limbs(a_limbs);
    // A number of its own, so that r may be a: the transform reads a's limbs while it writes
    // these.
    mpz_class product;
    factor.multiply(mpz_limbs_write(product.get_mpz_t(), static_cast<mp_size_t>(limbs)),
                    mpz_limbs_read(a.get_mpz_t()), a_limbs, 1);
    mpz_limbs_finish(product.get_mpz_t(), static_cast<mp_size_t>(limbs));
    r = std::move(product);
}

} // namespace

void multiply_shared(mpz_class& r, const mpz_class& a, const mpz_class& factor, SharedTransform& shared,
                     std::size_t a_limbs_bound)
{
    const std::size_t a_limbs = mpz_size(a.get_mpz_t());
    const std::size_t factor_limbs = mpz_size(factor.get_mpz_t());
    // The fit is tested for the bound, not for this a, because the kept factor is made once for
    // every a up to that bound. A longer a, a zero and a square all go to multiply(), which knows
    // a square by the same object given twice.
    if (a_limbs > 0 && a_limbs <= a_limbs_bound && &a != &factor &&
        transform_takes(static_cast<long>(std::min(a_limbs, factor_limbs))) &&
        transform_fits(a_limbs_bound, factor_limbs)) {
        // Threads that share the object wait here until the first has made the factor, then only
        // read it. Later calls do not look at `factor` or the bound again, so all of them must
        // pass the same ones.
        std::call_once(shared.made_, [&] {
            shared.factor_ = std::make_unique<TransformFactor>(mpz_limbs_read(factor.get_mpz_t()),
                                                               factor_limbs, a_limbs_bound, 0, 1);
        });
        multiply_by_kept(r, a, *shared.factor_);
        return;
    }
    multiply(r, a, factor, 1);
}

mp_bitcnt_t cyclic_modulus_bits(std::size_t factor_limbs, mp_bitcnt_t at_least_bits)
{
    // 0 tells the caller that the transform does not take a factor of this size, so there is no
    // modulus to work with.
    return transform_takes(static_cast<long>(factor_limbs)) ? transform_cyclic_bits(at_least_bits) : 0;
}

void reduce_cyclic(mpz_class& r, const mpz_class& x, mp_bitcnt_t bits, unsigned threads)
{
    // 2^bits is 1: the bits from `bits` up add to those below.
    if (bit_length_above(x, bits)) {
        // x is only read and the sums gather here, as r may be x itself.
        mpz_class reduced;
        const mpz_class* from = &x;
        // For bits = 4, the modulus is 15 and x = 250 is 15 * 16 + 10: the first pass gives 15 +
        // 10 = 25, the second 1 + 9 = 10, which is 250 mod 15. Each pass makes the number smaller,
        // so the loop ends.
        do {
            mpz_class high;
            // The high part is taken first: from the second pass on, `from` is `reduced`, which
            // low_bits() overwrites.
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
    // The result may refer to either argument, so `wrapped` must live as long as it is used. An x
    // of exactly 2^bits - 1 comes back unchanged, not as 0.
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
    std::call_once(shared.made_, [&] {
        mpz_class factor_wrapped;
        const mpz_class& below = within_bits(factor, factor_wrapped, bits, 1);
        // A factor of 0 leaves factor_ null, though made_ is set; the test below then reads null
        // as a product of 0.
        if (mpz_sgn(below.get_mpz_t()) > 0) {
            shared.factor_ = std::make_unique<TransformFactor>(mpz_limbs_read(below.get_mpz_t()),
                                                               mpz_size(below.get_mpz_t()), 0, bits, 1);
        }
    });
    mpz_class product;
    if (shared.factor_ != nullptr && mpz_sgn(reduced.get_mpz_t()) > 0) {
        multiply_by_kept(product, reduced, *shared.factor_);
    }
    // The transform's product need not be the least residue; this brings it to 0 up to 2^M - 2.
    reduce_cyclic(product, product, bits, 1);
    r = std::move(product);
}

void multiply_cyclic(mpz_class& r, const mpz_class& a, const mpz_class& b, mp_bitcnt_t bits, unsigned threads)
{
    mpz_class a_wrapped;
    mpz_class b_wrapped;
    const mpz_class& a_below = within_bits(a, a_wrapped, bits, threads);
    // A square wraps its operand once and hands the transform the same limbs twice.
    const mpz_class& b_below = &a == &b ? a_below : within_bits(b, b_wrapped, bits, threads);
    // Both operands are below 2^M here, so a lowest zero bit at M means all ones: for M = 4 that
    // is 15, which is 0 modulo 15.
    if (mpz_sgn(a_below.get_mpz_t()) == 0 || mpz_sgn(b_below.get_mpz_t()) == 0 ||
        mpz_scan0(a_below.get_mpz_t(), 0) == bits || mpz_scan0(b_below.get_mpz_t(), 0) == bits) {
        r = 0; // one is 0, or 2^M - 1, which is 0
        return;
    }
    const std::size_t limbs = transform_cyclic_limbs(bits);
    // a_below and b_below may be a and b themselves, and r may be one of those, so r is set only
    // at the end.
    mpz_class product;
    transform_multiply_cyclic(mpz_limbs_write(product.get_mpz_t(), static_cast<mp_size_t>(limbs)),
                              mpz_limbs_read(a_below.get_mpz_t()), mpz_size(a_below.get_mpz_t()),
                              mpz_limbs_read(b_below.get_mpz_t()), mpz_size(b_below.get_mpz_t()), bits,
                              threads);
    mpz_limbs_finish(product.get_mpz_t(), static_cast<mp_size_t>(limbs));
    reduce_cyclic(product, product, bits, threads);
    r = std::move(product);
}
