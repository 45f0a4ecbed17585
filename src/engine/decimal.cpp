// Divide and conquer over powers of ten. The text is one buffer of a width
// that is a whole number of pieces, piece_digits * 2^K, so that the tree is
// balanced: a node of level l stands for exactly piece_digits * 2^l digits,
// zero-padded, at a fixed place in the buffer. Splitting it by
// 10^(piece_digits * 2^(l-1)) gives its high and low halves; the high half
// goes to the pool as a task, the low half stays on this thread. Each node
// writes only its own slice, so nothing is shared but the powers. The leading
// zeros of the whole are skipped once, at the end.
//
// A node carries a thread budget: the root has them all, and each split
// halves it between the halves, which use it in their multiplications
// (FLINT). From budget 1 on, nodes are plain one-thread tasks, which the
// pool's threads take as they come free.

#include "engine/decimal.h"

#include "engine/limbs.h"
#include "engine/memory.h"
#include "engine/multiply.h"
#include "engine/thread_pool.h"
#include "engine/work.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Extra bits of the reciprocals, so the error of each one, derived from the
// one below it, stays a few units instead of growing level by level.
constexpr mp_bitcnt_t guard_bits = 64;

// Splits the nodes of the level above it. Products and divisions by the
// power P = 10^h are by its odd part 5^h, a third smaller, and a shift.
struct Level {
    std::size_t half_digits = 0;       // digits of each half
    mpz_class odd_power;               // 5^half_digits
    mp_bitcnt_t power_bits = 0;        // L: P < 2^L
    mpz_class reciprocal;              // about 2^(L + k + guard_bits) / P, or 0: GMP divides
    mp_bitcnt_t quotient_bits = 0;     // k: one step of the reciprocal gives quotients below 2^k
    std::atomic<std::size_t> users{0}; // nodes still to split: the last one frees the power
};

} // namespace

struct Conversion {
    Conversion(std::size_t levels, std::size_t piece_digits, unsigned threads)
        : levels(levels), piece_digits(piece_digits), threads(threads)
    {
    }
    std::vector<Level> levels; // levels[l - 1] splits the nodes of level l
    std::size_t piece_digits;
    unsigned threads;
    std::size_t width() const { return piece_digits << levels.size(); }
    TaskGroup making; // the plan: powers and reciprocals
    TaskGroup tasks;  // the nodes
};

namespace {

// ---- The cost model (engine/work.h) ----

// Shares of one multiplication of the divisor's size, measured with GMP on
// one thread (2026-12-22): a 2n-by-n division 2.3, the same by the
// reciprocal 1.85, a Newton step 2.0, a squaring 0.7; mpz_get_str of n limbs
// 2.2 at a thousand limbs, and 0.5 more at each doubling.
constexpr double gmp_division_share = 2.3;
constexpr double reciprocal_division_share = 1.85;
constexpr double newton_share = 2.0;
constexpr double squaring_share = 0.7;
// Two steps of half the quotient: two multiplications of half the size and
// two of half by whole, about 1.25 times the one step's.
constexpr double two_step_division_share = 2.3;
// By the reciprocal with the remainder on one thread: the remainder's product
// (q by 5^h, about 0.85 of the 1.85) modulo 2^N + 1 at half its cost.
constexpr double modular_remainder_division_share = 1.45;

double power_limbs(std::size_t digits)
{
    return static_cast<double>(digits) * std::log2(10.0) / GMP_NUMB_BITS + 1;
}

bool divides_by_reciprocal(std::size_t half_digits)
{
    return power_limbs(half_digits) >= static_cast<double>(reciprocal_division_threshold_limbs);
}

double gmp_decimal_work(double limbs)
{
    return (2.2 + 0.5 * std::max(0.0, std::log2(limbs / 1000))) * multiply_work(limbs);
}

// Whether the level of `half_digits`, the top one when `top`, divides in two
// steps with a reciprocal of half the bits.
bool divides_in_two_steps(std::size_t half_digits, bool top)
{
    return top && divides_by_reciprocal(half_digits / 2);
}

// A split by a node of `budget` threads, whose remainder has the low half's.
double split_work(std::size_t half_digits, bool top, unsigned budget)
{
    double share = gmp_division_share;
    if (divides_in_two_steps(half_digits, top)) {
        share = two_step_division_share;
    } else if (divides_by_reciprocal(half_digits)) {
        share = budget - budget / 2 > 1 ? reciprocal_division_share : modular_remainder_division_share;
    }
    return share * multiply_work(power_limbs(half_digits));
}

// The power of level l (the square of the one below) and its reciprocal.
double level_work(std::size_t l, std::size_t half_digits, bool top)
{
    const double below = multiply_work(power_limbs(half_digits / 2));
    double work = l > 0 ? squaring_share * below : 0;
    if (divides_in_two_steps(half_digits, top)) {
        work += squaring_share * below;
    } else if (divides_by_reciprocal(half_digits)) {
        const bool from_below = l > 0 && divides_by_reciprocal(half_digits / 2);
        work += (from_below ? newton_share : gmp_division_share) * multiply_work(power_limbs(half_digits));
    }
    return work;
}

// ---- Arithmetic ----

mp_bitcnt_t bit_length(const mpz_class& x)
{
    return mpz_sgn(x.get_mpz_t()) == 0 ? 0 : mpz_sizeinbase(x.get_mpz_t(), 2);
}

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

// About 2^(2L+g) / P (k = L): from the squared reciprocal, one Newton step
//   y += y (2^(2L+g) - P y) / 2^(2L+g)
// makes all the bits right but a few units. Only the top half of y and of
// the residue count in the correction, so it is taken from those.
mpz_class reciprocal_from(const Level& below, const Level& level, unsigned threads)
{
    const mp_bitcnt_t bits = level.power_bits;
    const mp_bitcnt_t exponent = 2 * bits + guard_bits;
    mpz_class y = squared_reciprocal(below, level, threads);

    // The residue is odd_residue 2^h, for P y = 5^h y 2^h.
    const mp_bitcnt_t h = level.half_digits;
    mpz_class odd_residue;
    multiply(odd_residue, level.odd_power, y, threads);
    mpz_class whole;
    mpz_setbit(whole.get_mpz_t(), exponent - h);
    odd_residue = whole - odd_residue;

    const mp_bitcnt_t kept = bits / 2 + 2 * guard_bits;
    const mp_bitcnt_t y_dropped = bit_length(y) > kept ? bit_length(y) - kept : 0;
    const mp_bitcnt_t residue_bits = bit_length(odd_residue) + h;
    const mp_bitcnt_t residue_dropped = residue_bits > kept ? residue_bits - kept : 0;
    mpz_class y_top = y >> y_dropped;
    mpz_class residue_top;
    if (residue_dropped >= h) {
        mpz_tdiv_q_2exp(residue_top.get_mpz_t(), odd_residue.get_mpz_t(), residue_dropped - h);
    } else {
        mpz_mul_2exp(residue_top.get_mpz_t(), odd_residue.get_mpz_t(), h - residue_dropped);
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

// The powers of every level, each the square of the one below, and the
// reciprocals of those large enough to divide by multiplication. The
// reciprocal of one level and the power of the next need each other's
// inputs only, so they are made side by side, on half the threads each.
void prepare(Conversion& c, unsigned threads)
{
    const std::size_t count = c.levels.size();
    for (std::size_t l = 0; l < count; ++l) {
        Level& level = c.levels[l];
        level.half_digits = c.piece_digits << l;
        level.users = std::size_t{1} << (count - 1 - l);
    }
    // Products of the top power's size go to FLINT, the last one of the term
    // among them: loading it and starting its threads (6 ms) happen here,
    // beside the term, not in the way of the first of them.
    if (power_limbs(c.levels[count - 1].half_digits) >=
        static_cast<double>(threaded_multiply_threshold_limbs)) {
        start_threaded_multiply();
    }
    mpz_ui_pow_ui(c.levels[0].odd_power.get_mpz_t(), 5, c.piece_digits);
    c.levels[0].power_bits = bit_length(c.levels[0].odd_power) + c.piece_digits;
    for (std::size_t l = 0; l < count; ++l) {
        Level& level = c.levels[l];
        TaskGroup next_power;
        if (l + 1 < count) {
            next_power.run([&c, l, threads] {
                Level& next = c.levels[l + 1];
                multiply(next.odd_power, c.levels[l].odd_power, c.levels[l].odd_power,
                         std::max(1U, threads / 2));
                next.power_bits = bit_length(next.odd_power) + next.half_digits;
            });
        }
        if (divides_by_reciprocal(level.half_digits)) {
            // The top level makes no next power, so its reciprocal, the
            // plan's last step, has every thread: at position 2147483647 on
            // 15 CPUs the plan ended 0.3 to 0.4 s sooner (3 runs each).
            const unsigned share = l + 1 < count ? threads - threads / 2 : threads;
            // The top split may take its quotient in two steps of k = L/2
            // rounded up, with the squared reciprocal alone, which has that
            // many bits right. That spares the plan the Newton step of its
            // largest level: at position 2147483647 on 15 CPUs the plan took
            // 4.9 s instead of 8.3 s, and the split 3.4 s instead of 1.5 s
            // before its quotient could go.
            const bool two_steps = divides_in_two_steps(level.half_digits, l + 1 == count);
            level.quotient_bits = two_steps ? level.power_bits - level.power_bits / 2 : level.power_bits;
            if (l == 0 || c.levels[l - 1].reciprocal == 0) {
                level.reciprocal = reciprocal_by_division(level);
            } else if (two_steps) {
                level.reciprocal = squared_reciprocal(c.levels[l - 1], level, share);
            } else {
                level.reciprocal = reciprocal_from(c.levels[l - 1], level, share);
            }
        }
        next_power.wait();
        add_work(parallel_work(level_work(l, level.half_digits, l + 1 == count), threads, threads));
    }
}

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

// q = y / P from the reciprocal, for 0 <= y < P 2^k. True when q is surely
// exact: with L = bits of P and c = the reciprocal's error in units,
//   |top R / 2^(k+2g) - y/P| < 2^(L-g) / P + c 2^-g <= (2 + c) 2^-g,
// a few times 2^-64 against the 2^-32 that far_from_integer asks of its
// fraction. Otherwise q may be a few units off either way.
bool estimate_quotient(mpz_class& q, const mpz_class& y, const Level& by, unsigned threads)
{
    mpz_class top;
    shift_right(top, y, by.power_bits - guard_bits, threads);
    multiply(q, top, by.reciprocal, threads);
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

// r = y - q P for a q taken as exact, on one thread. Only r / 2^h is
// unknown, and it is below 5^h: it is y / 2^h - q 5^h modulo an F above 5^h,
// whose product costs half of q 5^h's or less (engine/multiply.h). F has two
// bits to spare, so that a q a few units off still shows, out of range.
void exact_remainder(mpz_class& r, const mpz_class& q, const mpz_class& y, const Level& by)
{
    const std::size_t m = modulus_limbs((bit_length(by.odd_power) + 2) / GMP_NUMB_BITS + 1);
    mpz_class upper = y >> by.half_digits;
    reduce_modulo(upper, upper, m);
    multiply_modulo(r, q, by.odd_power, m);
    r = upper - r;
    if (mpz_sgn(r.get_mpz_t()) < 0) {
        mpz_class modulus = 1;
        mpz_setbit(modulus.get_mpz_t(), m * GMP_NUMB_BITS);
        r += modulus;
    }
    release(upper);
    r <<= by.half_digits;
    mpz_class below_h;
    mpz_tdiv_r_2exp(below_h.get_mpz_t(), y.get_mpz_t(), by.half_digits);
    r += below_h;
}

// r = y - q P, with q corrected until 0 <= r < P.
void correct(mpz_class& q, mpz_class& r, const mpz_class& y, const Level& by, unsigned threads)
{
    remainder(r, q, y, by, threads);
    if (in_range(r, by)) {
        return;
    }
    const mpz_class power = by.odd_power << by.half_digits;
    while (mpz_sgn(r.get_mpz_t()) < 0) {
        r += power;
        --q;
    }
    while (r >= power) {
        r -= power;
        ++q;
    }
}

// A quotient given away as exact that was not: the reciprocal's error went
// past its proven bound, and the digits would be wrong.
[[noreturn]] void inexact_quotient()
{
    std::fputs("decimal conversion: a quotient taken as exact was not\n", stderr);
    std::abort();
}

using Node = std::shared_ptr<const mpz_class>;

// q = z / P and low = z % P, for 0 <= z < P 2^k, from the reciprocal. The
// high half, made from q by make_high, goes to give_high as soon as q is
// known to be exact: before the remainder is computed when the estimate is
// surely exact, so the high half's work overlaps it, and otherwise after the
// corrections, which make q exact whatever the reciprocal's error. `threads`
// serve until the high half goes, `rest` after.
template <class MakeHigh, class GiveHigh>
void last_step(mpz_class& q, mpz_class& low, const mpz_class& z, const Level& by, unsigned threads,
               unsigned rest, MakeHigh make_high, GiveHigh give_high)
{
    if (estimate_quotient(q, z, by, threads)) {
        give_high(make_high());
        if (rest > 1) {
            remainder(low, q, z, by, rest);
        } else {
            exact_remainder(low, q, z, by);
        }
        if (!in_range(low, by)) {
            inexact_quotient();
        }
    } else {
        correct(q, low, z, by, threads);
        give_high(make_high());
    }
}

// Splits the node 0 <= y < power^2 by the level's power: gives the quotient
// to give_high as soon as it is known (last_step), and returns the
// remainder. The node is let go as soon as it has been read.
template <class GiveHigh>
mpz_class divide(Node node, const Level& by, unsigned threads, unsigned rest, GiveHigh give_high)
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
            *high, low, y, by, threads, rest, [&high] { return high; }, give_high);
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
    estimate_quotient(upper_quotient, upper, by, threads);
    mpz_class upper_rest;
    correct(upper_quotient, upper_rest, upper, by, threads);
    release(upper);
    shift_left(upper_rest, upper_rest, k, threads);
    add(part, part, upper_rest, threads);
    release(upper_rest);
    mpz_class lower_quotient;
    last_step(
        lower_quotient, low, part, by, threads, rest,
        [&] {
            shift_left(*high, upper_quotient, k, threads);
            release(upper_quotient);
            add(*high, *high, lower_quotient, threads);
            return std::move(high);
        },
        give_high);
    return low;
}

// Exactly `width` digits of 0 <= y < 10^width at out, zero-padded.
void write_piece(const mpz_class& y, std::size_t width, char* out)
{
    // mpz_sizeinbase may count one digit too many; one more for the NUL.
    const auto text = std::make_unique_for_overwrite<char[]>(width + 2);
    mpz_get_str(text.get(), 10, y.get_mpz_t());
    const std::size_t length = std::strlen(text.get());
    std::memset(out, '0', width - length);
    std::memcpy(out + width - length, text.get(), length);
}

// Each split lets go of what it has split, the root included, so no level
// outlives its use.
void convert(Conversion& c, Node node, std::size_t level, char* out, unsigned threads)
{
    for (; level > 0; --level) {
        Level& by = c.levels[level - 1];
        const unsigned high_threads = std::max(1U, threads / 2);
        const unsigned low_threads = threads - threads / 2;
        const bool top = level == c.levels.size();
        const double work = parallel_work(split_work(by.half_digits, top, threads), threads, c.threads);
        // The top split is a long stretch of few large products: the meter
        // goes on through it by time rather than stand still.
        std::optional<OpaqueWork> long_step;
        if (top) {
            long_step.emplace(work);
        }
        mpz_class low =
            divide(std::move(node), by, threads, low_threads, [&c, level, out, high_threads](Node high) {
                c.tasks.run([&c, high = std::move(high), level, out, high_threads]() mutable {
                    convert(c, std::move(high), level - 1, out, high_threads);
                });
            });
        if (top) {
            long_step.reset(); // adds the work
        } else {
            add_work(work);
        }
        if (--by.users == 0) {
            release(by.odd_power);
            release(by.reciprocal);
        }
        threads = low_threads;
        node = std::make_shared<const mpz_class>(std::move(low));
        out += by.half_digits;
    }
    write_piece(*node, c.piece_digits, out);
    add_work(parallel_work(gmp_decimal_work(power_limbs(c.piece_digits)), threads, c.threads));
}

DecimalText gmp_decimal(const mpz_class& x)
{
    const std::size_t digits_bound = mpz_sizeinbase(x.get_mpz_t(), 10);
    auto storage = std::make_unique_for_overwrite<char[]>(digits_bound + 2);
    {
        // Counted from the digits, as decimal_work counts it.
        const OpaqueWork whole(gmp_decimal_work(power_limbs(digits_bound)));
        mpz_get_str(storage.get(), 10, x.get_mpz_t());
    }
    const std::string_view digits(storage.get());
    return {std::move(storage), digits};
}

} // namespace

namespace {

// Levels for numbers of at most `digits` digits: the fewest whose pieces are
// at most decimal_piece_digits.
std::size_t levels_for(std::size_t digits)
{
    std::size_t levels = 0;
    while (((digits - 1) >> levels) + 1 > decimal_piece_digits) {
        ++levels;
    }
    return levels;
}

std::size_t piece_digits_for(std::size_t digits, std::size_t levels)
{
    return ((digits - 1) >> levels) + 1;
}

// The work of a node of `level` and all below it, with `budget` threads,
// as convert does it; memoized, for the budgets repeat.
double node_work(std::size_t level, bool top, unsigned budget, std::size_t piece_digits, unsigned threads,
                 std::map<std::pair<std::size_t, unsigned>, double>& known)
{
    if (level == 0) {
        return parallel_work(gmp_decimal_work(power_limbs(piece_digits)), budget, threads);
    }
    const auto key = std::make_pair(level, budget);
    if (const auto found = known.find(key); found != known.end()) {
        return found->second;
    }
    const double work = parallel_work(split_work(piece_digits << (level - 1), top, budget), budget, threads) +
                        node_work(level - 1, false, std::max(1U, budget / 2), piece_digits, threads, known) +
                        node_work(level - 1, false, budget - budget / 2, piece_digits, threads, known);
    known.emplace(key, work);
    return work;
}

// Limbs from which a conversion on `threads` threads is split.
long split_from_limbs(unsigned threads)
{
    return threads < 2 ? one_thread_decimal_threshold_limbs : parallel_decimal_threshold_limbs;
}

// True when a number of `digits` digits is surely below that threshold: its
// limbs are at most digits * log2(10) / 64, plus one.
bool converted_by_gmp_alone(std::size_t digits, unsigned threads)
{
    const std::size_t most_limbs = digits * 33220 / 10000 / GMP_NUMB_BITS + 1;
    return static_cast<long>(most_limbs) < split_from_limbs(threads);
}

bool converted_by_gmp_alone(const mpz_class& x, unsigned threads)
{
    return static_cast<long>(mpz_size(x.get_mpz_t())) < split_from_limbs(threads);
}

} // namespace

DecimalPlan::DecimalPlan(std::size_t digits, unsigned threads) : threads_(threads)
{
    if (converted_by_gmp_alone(digits, threads)) {
        return;
    }
    const std::size_t levels = levels_for(digits);
    conversion_ = std::make_unique<Conversion>(levels, piece_digits_for(digits, levels), threads);
    Conversion& c = *conversion_;
    c.making.run([&c, threads] { prepare(c, threads); });
}

DecimalPlan::~DecimalPlan()
{
    if (conversion_) {
        conversion_->making.wait();
    }
}

DecimalText to_decimal(mpz_class&& x, DecimalPlan& plan)
{
    const unsigned threads = plan.threads_;
    if (converted_by_gmp_alone(x, threads)) {
        return gmp_decimal(x);
    }
    if (mpz_sgn(x.get_mpz_t()) < 0) {
        const DecimalText magnitude = to_decimal(-x, plan);
        auto storage = std::make_unique_for_overwrite<char[]>(magnitude.digits.size() + 1);
        storage[0] = '-';
        magnitude.digits.copy(storage.get() + 1, magnitude.digits.size());
        const std::string_view digits(storage.get(), magnitude.digits.size() + 1);
        return {std::move(storage), digits};
    }
    // At least the number's digits (mpz_sizeinbase may give one more).
    const std::size_t bound = mpz_sizeinbase(x.get_mpz_t(), 10);
    if (!plan.conversion_ || plan.conversion_->width() < bound) {
        DecimalPlan own(bound, threads);
        return to_decimal(std::move(x), own);
    }
    Conversion& c = *plan.conversion_;
    c.making.wait();

    const std::size_t width = c.width();
    auto storage = std::make_unique_for_overwrite<char[]>(width);
    use_huge_pages(storage.get(), width);
    convert(c, std::make_shared<const mpz_class>(std::move(x)), c.levels.size(), storage.get(), threads);
    c.tasks.wait();
    std::size_t start = 0;
    while (start + 1 < width && storage[start] == '0') {
        ++start;
    }
    const std::string_view digits(storage.get() + start, width - start);
    plan.conversion_.reset(); // used up
    return {std::move(storage), digits};
}

DecimalText to_decimal(const mpz_class& x, DecimalPlan& plan)
{
    if (converted_by_gmp_alone(x, plan.threads_)) {
        return gmp_decimal(x);
    }
    return to_decimal(mpz_class(x), plan);
}

DecimalText to_decimal(const mpz_class& x, unsigned threads)
{
    DecimalPlan plan(mpz_sizeinbase(x.get_mpz_t(), 10), threads);
    return to_decimal(x, plan);
}

double decimal_work(std::size_t digits, unsigned threads)
{
    if (converted_by_gmp_alone(digits, threads)) {
        return gmp_decimal_work(power_limbs(digits));
    }
    const std::size_t levels = levels_for(digits);
    const std::size_t piece_digits = piece_digits_for(digits, levels);
    double work = 0;
    for (std::size_t l = 0; l < levels; ++l) {
        work += parallel_work(level_work(l, piece_digits << l, l + 1 == levels), threads, threads);
    }
    std::map<std::pair<std::size_t, unsigned>, double> known;
    return work + node_work(levels, true, threads, piece_digits, threads, known);
}
