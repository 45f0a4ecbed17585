// A division by reciprocal estimates the quotient from the top bits of y and
// the reciprocal, and knows it exact when the estimate's fraction is far
// from an integer (the proof is at estimate_quotient). Then the quotient can
// go at once, and the remainder, which is known to lie in [0, P), can be had
// modulo an F = 2^M - 1 above it (at exact_remainder), at about half a
// whole product's cost.

#include "engine/decimal/division.h"

#include "engine/arithmetic/limbs.h"
#include "engine/arithmetic/multiply.h"
#include "engine/arithmetic/shared_factor.h"
#include "engine/base/faults.h"
#include "engine/memory/allocation.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// The 64 bits of x >= 0 from bit `low` up.
mp_limb_t bits_at(const mpz_class& x, mp_bitcnt_t low)
{
    const auto limb = static_cast<mp_size_t>(low / GMP_NUMB_BITS);
    const unsigned shift = low % GMP_NUMB_BITS;
    const auto size = static_cast<mp_size_t>(mpz_size(x.get_mpz_t()));
    const mp_srcptr limbs = mpz_limbs_read(x.get_mpz_t());
    const mp_limb_t first = limb < size ? limbs[limb] : 0;
    const mp_limb_t second = limb + 1 < size ? limbs[limb + 1] : 0;
    return (first >> shift) | (shift == 0 ? 0 : second << (GMP_NUMB_BITS - shift));
}

// Whether t / 2^point is at least 2^-32 away from the nearest integer: its
// 32 bits below the point are neither all zeros nor all ones.
bool far_from_integer(const mpz_class& t, mp_bitcnt_t point)
{
    const mp_limb_t fraction = bits_at(t, point - 32) & 0xFFFFFFFFU;
    return fraction != 0 && fraction != 0xFFFFFFFFU;
}

// The most limbs of the top bits that estimate_quotient multiplies by the
// reciprocal: with y < P^2 in one step, and in two, y / 2^k < P^2 / 2^k and
// the rest below P 2^k, the top bits are below 2^(max(k, L - k) + g).
std::size_t estimate_limbs(const Level& by)
{
    const mp_bitcnt_t k = by.quotient_bits;
    return (std::max(k, by.power_bits - k) + guard_bits) / GMP_NUMB_BITS + 1;
}

// q = y / P from the reciprocal, for 0 <= y < P 2^k. True when q is surely
// exact: with L = bits of P and c = the reciprocal's error in units,
//   |top R / 2^(k+2g) - y/P| < 2^(L-g) / P + c 2^-g <= (2 + c) 2^-g,
// a few times 2^-64 against the 2^-32 that far_from_integer asks of its
// fraction. Otherwise q may be a few units off either way.
bool estimate_quotient(mpz_class& q, const mpz_class& y, const Level& by, unsigned threads)
{
    mpz_class top;
    shift_right(top, y, by.power_bits - guard_bits, threads);
    if (keeps_transforms(by.top, threads)) {
        multiply_shared(q, top, by.reciprocal, by.reciprocal_transform, estimate_limbs(by));
    } else {
        multiply(q, top, by.reciprocal, threads);
    }
    const mp_bitcnt_t point = by.quotient_bits + 2 * guard_bits;
    const bool exact = far_from_integer(q, point);
    shift_right(q, q, point, threads);
    return exact;
}

// r = y - q P.
void remainder(mpz_class& r, const mpz_class& q, const mpz_class& y, const Level& by, unsigned threads)
{
    multiply(r, q, by.odd_power, threads);
    shift_left(r, r, by.half_digits, threads);
    subtract(r, y, r, threads);
}

// 0 <= r < P, which is r / 2^h < 5^h: compared from the top limb down,
// without making r / 2^h.
bool in_range(const mpz_class& r, const Level& by)
{
    if (mpz_sgn(r.get_mpz_t()) < 0) {
        return false;
    }
    const auto odd_size = static_cast<mp_size_t>(mpz_size(by.odd_power.get_mpz_t()));
    if (bit_length(r) > by.half_digits + odd_size * GMP_NUMB_BITS) {
        return false;
    }
    const mp_srcptr odd = mpz_limbs_read(by.odd_power.get_mpz_t());
    for (mp_size_t i = odd_size; i-- > 0;) {
        const mp_limb_t mine = bits_at(r, by.half_digits + i * GMP_NUMB_BITS);
        if (mine != odd[i]) {
            return mine < odd[i];
        }
    }
    return false; // r / 2^h = 5^h
}

// r = y - q P for a q taken as exact. Only r / 2^h is unknown, and it is
// below 5^h: it is y / 2^h - q 5^h modulo an F = 2^M - 1 above 5^h, where
// the transform takes the product (engine/arithmetic/shared_factor.h). F has two bits
// to spare, so that a q a few units off still shows, out of range. On one
// thread, below the top, by the level's kept transform of 5^h, two
// transforms a product; otherwise by the transform's cyclic product, on
// several threads only where the transform would take the whole product on
// them. Otherwise no F: the whole product, on the split's threads.
void exact_remainder(mpz_class& r, const mpz_class& q, const mpz_class& y, const Level& by, unsigned threads)
{
    const mp_bitcnt_t at_least = bit_length(by.odd_power) + 2;
    const std::size_t odd_limbs = mpz_size(by.odd_power.get_mpz_t());
    const unsigned product_threads =
        transform_product_threads(static_cast<long>(std::min(mpz_size(q.get_mpz_t()), odd_limbs)), threads);
    const mp_bitcnt_t cyclic_bits =
        threads == 1 || product_threads > 1 ? cyclic_modulus_bits(odd_limbs, at_least) : 0;
    if (cyclic_bits == 0) {
        remainder(r, q, y, by, threads);
        return;
    }
    // On several threads, the steps around the product too: on the calling
    // thread alone they held up the top splits while the others waited.
    mpz_class upper;
    shift_right(upper, y, by.half_digits, threads);
    reduce_cyclic(upper, upper, cyclic_bits, threads);
    if (keeps_transforms(by.top, threads)) {
        multiply_cyclic_shared(r, q, by.odd_power, by.odd_power_transform, cyclic_bits);
    } else {
        multiply_cyclic(r, q, by.odd_power, cyclic_bits, std::max(1U, product_threads));
    }
    // Both in [0, 2^M - 1): below 0, the difference is 2^M - 1 more, which
    // is the complement of its magnitude.
    subtract(r, upper, r, threads);
    if (mpz_sgn(r.get_mpz_t()) < 0) {
        mpz_neg(r.get_mpz_t(), r.get_mpz_t());
        complement(r, r, cyclic_bits, threads);
    }
    release(upper);
    shift_left(r, r, by.half_digits, threads);
    mpz_class below_h;
    low_bits(below_h, y, by.half_digits, threads);
    add(r, r, below_h, threads);
}

// r = y - q P, with q corrected until 0 <= r < P.
void correct(mpz_class& q, mpz_class& r, const mpz_class& y, const Level& by, unsigned threads)
{
    remainder(r, q, y, by, threads);
    if (in_range(r, by)) {
        return;
    }
    // The estimate is within a unit of y / P (estimate_quotient's bound is
    // far below one), so one step either way makes it exact.
    const mpz_class power = by.odd_power << by.half_digits;
    if (mpz_sgn(r.get_mpz_t()) < 0) {
        r += power;
        --q;
    } else {
        r -= power;
        ++q;
    }
    if (!in_range(r, by)) {
        internal_error("a quotient's estimate was off by more than a unit");
    }
}

[[noreturn]] void inexact_quotient()
{
    internal_error("a quotient taken as exact was not");
}

// q = z / P and low = z % P, for 0 <= z < P 2^k, from the reciprocal. The
// high half, made from q by make_high, goes to give_high as soon as q is
// known to be exact: before the remainder is computed when the estimate is
// surely exact, so the high half's work overlaps it, and otherwise after the
// corrections, which make q exact whatever the reciprocal's error.
template <class MakeHigh>
void last_step(mpz_class& q, mpz_class& low, const mpz_class& z, const Level& by, unsigned threads,
               unsigned low_threads, MakeHigh make_high, const std::function<void(Node)>& give_high)
{
    if (estimate_quotient(q, z, by, threads)) {
        give_high(make_high());
        if (by.modular_remainders) {
            exact_remainder(low, q, z, by, low_threads);
        } else {
            remainder(low, q, z, by, low_threads);
        }
        if (!in_range(low, by)) {
            inexact_quotient();
        }
    } else {
        correct(q, low, z, by, threads);
        give_high(make_high());
    }
}

} // namespace

mpz_class divide(Node node, const Level& by, unsigned threads, unsigned low_threads,
                 const std::function<void(Node)>& give_high)
{
    const mpz_class& y = *node;
    mpz_class low;
    auto high = std::make_shared<mpz_class>();
    if (by.reciprocal == 0) {
        // y = (y / 2^h) 2^h + y % 2^h, and the quotient by 10^h is that of
        // y / 2^h by 5^h.
        const mpz_class upper = y >> by.half_digits;
        mpz_class below_h;
        mpz_tdiv_r_2exp(below_h.get_mpz_t(), y.get_mpz_t(), by.half_digits);
        node.reset();
        mpz_tdiv_qr(high->get_mpz_t(), low.get_mpz_t(), upper.get_mpz_t(), by.odd_power.get_mpz_t());
        give_high(std::move(high));
        low <<= by.half_digits;
        low += below_h;
        return low;
    }
    if (by.quotient_bits >= by.power_bits) {
        // Shared: the high half reads it while the remainder does.
        last_step(
            *high, low, y, by, threads, low_threads, [&high] { return high; }, give_high);
        return low;
    }
    // k quotient bits at a time: the top ones from y / 2^k, then the rest.
    const mp_bitcnt_t k = by.quotient_bits;
    mpz_class upper;
    shift_right(upper, y, k, threads);
    mpz_class part;
    low_bits(part, y, k, threads);
    node.reset();
    mpz_class upper_quotient;
    mpz_class upper_rest;
    if (estimate_quotient(upper_quotient, upper, by, threads) && by.modular_remainders) {
        exact_remainder(upper_rest, upper_quotient, upper, by, threads);
        if (!in_range(upper_rest, by)) {
            inexact_quotient();
        }
    } else {
        correct(upper_quotient, upper_rest, upper, by, threads);
    }
    release(upper);
    shift_left(upper_rest, upper_rest, k, threads);
    add(part, part, upper_rest, threads);
    release(upper_rest);
    mpz_class lower_quotient;
    last_step(
        lower_quotient, low, part, by, threads, low_threads,
        [&] {
            shift_left(*high, upper_quotient, k, threads);
            release(upper_quotient);
            add(*high, *high, lower_quotient, threads);
            return std::move(high);
        },
        give_high);
    return low;
}
