// Each level's power is the square of the one below. Its reciprocal comes
// from the one below too: squared, it has about half the bits right, and one
// Newton step makes them all right but a few units. The reciprocal of one
// level and the power of the next need each other's inputs only, so they
// are made side by side, on half the threads each.

#include "engine/decimal/plan.h"

#include "engine/arithmetic/multiply.h"
#include "engine/arithmetic/shared_factor.h"
#include "engine/base/tuning.h"
#include "engine/base/work.h"
#include "engine/decimal/cost.h"
#include "engine/memory/allocation.h"
#include "engine/threads/thread_pool.h"

#include <algorithm>
#include <cmath>

namespace {

// About 2^(L+k+g) / P for the level's P, the square of the one below: the
// square of the reciprocal below, which has about L/2 bits right, to within
// 4c+1 units if that one is within c.
mpz_class squared_reciprocal(const Level& below, const Level& level, unsigned threads)
{
    mpz_class y;
    multiply(y, below.reciprocal, below.reciprocal, threads);
    y >>= 4 * below.power_bits + guard_bits - level.power_bits - level.quotient_bits;
    return y;
}

// Bits for the few units by which a reciprocal may be off, and many to
// spare: near_difference finds out if they were too few.
constexpr mp_bitcnt_t few_units_bits = 32;

// The low limb of x's two's complement, for x of any sign.
mp_limb_t low_limb(const mpz_class& x)
{
    const mp_limb_t magnitude = mpz_size(x.get_mpz_t()) == 0 ? 0 : mpz_getlimbn(x.get_mpz_t(), 0);
    return mpz_sgn(x.get_mpz_t()) < 0 ? 0 - magnitude : magnitude;
}

// 2^e - a b, for a, b > 0 whose product is near 2^e, with e >= 64. Where the
// difference is likely below 2^bound_bits, it is taken modulo 2^M - 1 for
// an M a little above that, when that is less than the whole product and
// the transform would take the whole one: a cyclic product
// (engine/arithmetic/shared_factor.h).
// Its low limb, which a and b's give exactly, shows whether the difference
// was in range; if not, the whole product.
mpz_class near_difference(const mpz_class& a, const mpz_class& b, mp_bitcnt_t e, mp_bitcnt_t bound_bits,
                          unsigned threads)
{
    const std::size_t smaller = std::min(mpz_size(a.get_mpz_t()), mpz_size(b.get_mpz_t()));
    const unsigned product_threads =
        threads > 1 ? transform_product_threads(static_cast<long>(smaller), threads) : 1;
    const mp_bitcnt_t bits = product_threads > 0 ? cyclic_modulus_bits(smaller, bound_bits + 2) : 0;
    if (bits != 0 && bits < bit_length(a) + bit_length(b)) {
        mpz_class product;
        multiply_cyclic(product, b, a, bits, product_threads);
        // 2^e is 2^(e mod M) modulo 2^M - 1; the residue nearest 0.
        mpz_class difference;
        mpz_setbit(difference.get_mpz_t(), e % bits);
        difference -= product;
        mpz_class modulus;
        mpz_setbit(modulus.get_mpz_t(), bits);
        modulus -= 1;
        if (difference > modulus / 2) {
            difference -= modulus;
        } else if (difference < -(modulus / 2)) {
            difference += modulus;
        }
        // Out of range, it is off by a multiple of 2^M - 1, which changes
        // the low limb unless it is a multiple of 2^64 of them.
        if (low_limb(difference) == 0 - mpz_getlimbn(a.get_mpz_t(), 0) * mpz_getlimbn(b.get_mpz_t(), 0)) {
            return difference;
        }
    }
    mpz_class difference;
    multiply(difference, a, b, threads);
    mpz_class whole;
    mpz_setbit(whole.get_mpz_t(), e);
    return whole - difference;
}

// About 2^(2L+g) / P (k = L): from the squared reciprocal, one Newton step
//   y += y (2^(2L+g) - P y) / 2^(2L+g)
// makes all the bits right but a few units. Only the top half of y and of
// the residue count in the correction, so it is taken from those. y itself
// is cut to its top half first: the step corrects the rest, and the residue
// of the shorter y is a third shorter a product.
mpz_class reciprocal_from(const Level& below, const Level& level, unsigned threads)
{
    const mp_bitcnt_t bits = level.power_bits;
    const mp_bitcnt_t exponent = 2 * bits + guard_bits;
    const mp_bitcnt_t kept = bits / 2 + 2 * guard_bits;
    mpz_class y = squared_reciprocal(below, level, threads);
    const mp_bitcnt_t y_dropped = bit_length(y) > kept ? bit_length(y) - kept : 0;
    const mpz_class y_top = y >> y_dropped;
    // Cut where it is, so that the reciprocal keeps its place among the
    // large blocks, as it did when it was not cut.
    mpz_tdiv_q_2exp(y.get_mpz_t(), y.get_mpz_t(), y_dropped);
    mpz_mul_2exp(y.get_mpz_t(), y.get_mpz_t(), y_dropped);

    // With y = y_top 2^d, the residue is odd_residue 2^(h+d), for
    // P y = 5^h y_top 2^(h+d). y_top has about L/2 + g bits right, so the
    // residue is below 2^(E - h - d - L/2 - g) times a few units.
    const mp_bitcnt_t scale = level.half_digits + y_dropped;
    mpz_class odd_residue =
        near_difference(level.odd_power, y_top, exponent - scale,
                        exponent - scale - bits / 2 - guard_bits + few_units_bits, threads);

    const mp_bitcnt_t residue_bits = bit_length(odd_residue) + scale;
    const mp_bitcnt_t residue_dropped = residue_bits > kept ? residue_bits - kept : 0;
    mpz_class residue_top;
    if (residue_dropped >= scale) {
        mpz_tdiv_q_2exp(residue_top.get_mpz_t(), odd_residue.get_mpz_t(), residue_dropped - scale);
    } else {
        mpz_mul_2exp(residue_top.get_mpz_t(), odd_residue.get_mpz_t(), scale - residue_dropped);
    }
    release(odd_residue);
    mpz_class correction;
    multiply(correction, y_top, residue_top, threads);
    const mp_bitcnt_t dropped = y_dropped + residue_dropped;
    if (dropped < exponent) {
        mpz_tdiv_q_2exp(correction.get_mpz_t(), correction.get_mpz_t(), exponent - dropped);
    } else {
        mpz_mul_2exp(correction.get_mpz_t(), correction.get_mpz_t(), dropped - exponent);
    }
    y += correction;
    return y;
}

mpz_class reciprocal_by_division(const Level& level)
{
    mpz_class whole;
    // 2^E / (5^h 2^h) rounds down as 2^(E-h) / 5^h does.
    mpz_setbit(whole.get_mpz_t(), 2 * level.power_bits + guard_bits - level.half_digits);
    mpz_class reciprocal;
    mpz_tdiv_q(reciprocal.get_mpz_t(), whole.get_mpz_t(), level.odd_power.get_mpz_t());
    return reciprocal;
}

} // namespace

Plan::Plan(std::size_t digits, unsigned threads)
    : levels(levels_for(digits)), piece_digits(piece_digits_for(digits, levels.size())), threads(threads),
      steps(digits, threads)
{
}

void make_powers(Plan& plan)
{
    const unsigned threads = plan.threads;
    const SplitThreads halves = split_threads(threads); // the next power's, and the reciprocal's
    const std::size_t count = plan.levels.size();
    const bool modular = modular_remainders(plan.piece_digits << (count - 1));
    for (std::size_t l = 0; l < count; ++l) {
        Level& level = plan.levels[l];
        level.half_digits = plan.piece_digits << l;
        level.users = std::size_t{1} << (count - 1 - l);
        level.top = l + 1 == count;
        level.modular_remainders = modular;
    }
    mpz_ui_pow_ui(plan.levels[0].odd_power.get_mpz_t(), 5, plan.piece_digits);
    plan.levels[0].power_bits = bit_length(plan.levels[0].odd_power) + plan.piece_digits;
    for (std::size_t l = 0; l < count; ++l) {
        Level& level = plan.levels[l];
        const bool top = l + 1 == count;
        TaskGroup next_power;
        if (!top) {
            next_power.run([&plan, l, halves] {
                Level& next = plan.levels[l + 1];
                multiply(next.odd_power, plan.levels[l].odd_power, plan.levels[l].odd_power, halves.high);
                next.power_bits = bit_length(next.odd_power) + next.half_digits;
            });
        }
        if (divides_by_reciprocal(level.half_digits)) {
            // The top level makes no next power, so its reciprocal, the
            // plan's last step, has every thread.
            const unsigned share = top ? threads : halves.low;
            // The top split may take its quotient in two steps of k = L/2
            // rounded up, with the squared reciprocal alone, which has that
            // many bits right.
            const bool two_steps = divides_in_two_steps(level.half_digits, top);
            level.quotient_bits = two_steps ? level.power_bits - level.power_bits / 2 : level.power_bits;
            if (l == 0 || plan.levels[l - 1].reciprocal == 0) {
                level.reciprocal = reciprocal_by_division(level);
            } else if (two_steps) {
                level.reciprocal = squared_reciprocal(plan.levels[l - 1], level, share);
            } else {
                level.reciprocal = reciprocal_from(plan.levels[l - 1], level, share);
            }
        }
        next_power.wait();
        add_work(plan.steps.level(l));
    }
}

void make_lone_level(Level& level, std::size_t half_digits, bool by_reciprocal)
{
    level.half_digits = half_digits;
    mpz_ui_pow_ui(level.odd_power.get_mpz_t(), 5, half_digits);
    level.power_bits = bit_length(level.odd_power) + half_digits;
    level.quotient_bits = level.power_bits;
    level.reciprocal = by_reciprocal ? reciprocal_by_division(level) : mpz_class(0);
    level.users = 1;
    level.top = true;
    level.modular_remainders = true;
}
