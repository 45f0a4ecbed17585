// The pieced shifts, low bits, sums, differences and complements against GMP's own, at
// sizes that cut into several pieces, for the values whose carries, borrows
// and shifted bits cross every piece's edge. Numbers this large are compared,
// not printed.

#include "engine/arithmetic/limbs.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Not a whole number of pieces: three limbs are left over after the fifth, so the cuts also have
// to cope with a remainder.
constexpr mp_size_t large = 5 * linear_piece_limbs + 3;

// A new mpz_class is zero and mpz_setbit grows it as needed, so setting one bit gives exactly
// 2^bits.
mpz_class power_of_two(mp_bitcnt_t bits)
{
    mpz_class power;
    mpz_setbit(power.get_mpz_t(), bits);
    return power;
}

struct Operands {
    std::string name;
    mpz_class a;
    mpz_class b;
};

// The seed is fixed, so each thread count gets the same numbers. Adding 1 to all ones carries
// through every limb into a new one; taking 1 from 2^bits borrows through every limb and loses the
// top one.
std::vector<Operands> operands()
{
    gmp_randclass random(gmp_randinit_default);
    random.seed(20261222);
    const mp_bitcnt_t bits = large * GMP_NUMB_BITS;
    const mpz_class all_ones = power_of_two(bits) - 1;
    const mpz_class random_a = random.get_z_bits(bits);
    // With 64-bit limbs this is at least 15 limbs shorter than the size of `large`, so the longer
    // operand's top limbs have no partner. Swapped, the pair makes the difference negative.
    const mpz_class random_b = random.get_z_bits(bits - 1000);
    return {
        {"random", random_a, random_b},
        {"random_swapped", random_b, random_a},
        {"carry_through_all", all_ones, 1},
        {"borrow_through_all", power_of_two(bits), 1},
        {"equal", random_a, random_a},
        {"one_small", random_a, 12345},
        {"below_pieces", random.get_z_bits(linear_piece_limbs * GMP_NUMB_BITS), random_b},
        {"zero", random_a, 0},
    };
}

// The parameter is the number of threads; the expected values do not depend on it.
class Limbs : public testing::TestWithParam<unsigned> {};

TEST_P(Limbs, SumsAndDifferencesAgreeWithGmp)
{
    const unsigned threads = GetParam();
    for (const Operands& o : operands()) {
        mpz_class r;
        add(r, o.a, o.b, threads);
        EXPECT_TRUE(r == mpz_class(o.a + o.b)) << o.name;
        // r still holds the sum here, so the difference must fully replace an older value.
        subtract(r, o.a, o.b, threads);
        EXPECT_TRUE(r == mpz_class(o.a - o.b)) << o.name;
        r = o.a;
        add(r, r, o.b, threads);
        EXPECT_TRUE(r == mpz_class(o.a + o.b)) << o.name << ", in place";
        // Subtraction is not symmetric, so the result is also written over the second operand.
        r = o.b;
        subtract(r, o.a, r, threads);
        EXPECT_TRUE(r == mpz_class(o.a - o.b)) << o.name << ", in place";
    }
}

TEST_P(Limbs, ShiftsAndLowBitsAgreeWithGmp)
{
    const unsigned threads = GetParam();
    gmp_randclass random(gmp_randinit_default);
    random.seed(threads);
    const mpz_class x = random.get_z_bits(large * GMP_NUMB_BITS);
    const mpz_class ones = power_of_two(large * GMP_NUMB_BITS) - 1; // every edge has bits to carry
    const mp_bitcnt_t piece_bits = linear_piece_limbs * GMP_NUMB_BITS;
    for (const mpz_class& value : {x, ones}) {
        // Zero must leave a shifted value as it is and give no low bits; 63, 64 and 65 lie around
        // a limb's edge. The last count passes all five whole pieces: of the 192 bits above them,
        // a right shift keeps 187.
        for (const mp_bitcnt_t bits :
             {mp_bitcnt_t{0}, mp_bitcnt_t{1}, mp_bitcnt_t{63}, mp_bitcnt_t{64}, mp_bitcnt_t{65},
              piece_bits + 17, 3 * piece_bits, 5 * piece_bits + 5}) {
            mpz_class r;
            shift_left(r, value, bits, threads);
            EXPECT_TRUE(r == mpz_class(value << bits)) << "left by " << bits;
            shift_right(r, value, bits, threads);
            EXPECT_TRUE(r == mpz_class(value >> bits)) << "right by " << bits;
            low_bits(r, value, bits, threads);
            mpz_class expected;
            mpz_tdiv_r_2exp(expected.get_mpz_t(), value.get_mpz_t(), bits);
            EXPECT_TRUE(r == expected) << "low " << bits;
            // The left shift drops no bits, so shifting back must restore the value, though both
            // shifts overwrite their own source.
            r = value;
            shift_left(r, r, bits, threads);
            shift_right(r, r, bits, threads);
            EXPECT_TRUE(r == value) << "in place, by " << bits;
        }
    }
}

// The complement is 2^bits - 1 - x, so each x must fit in `bits` bits. For 130 bits and x = 1 the
// result is 2^130 - 2: three limbs from an operand of one.
TEST_P(Limbs, ComplementAgreesWithGmp)
{
    const unsigned threads = GetParam();
    gmp_randclass random(gmp_randinit_default);
    random.seed(threads + 100);
    const mp_bitcnt_t piece_bits = linear_piece_limbs * GMP_NUMB_BITS;
    const mp_bitcnt_t large_bits = large * GMP_NUMB_BITS;
    for (const mp_bitcnt_t bits :
         {mp_bitcnt_t{1}, mp_bitcnt_t{64}, mp_bitcnt_t{130}, 3 * piece_bits, large_bits, large_bits - 5}) {
        const mpz_class all_ones = power_of_two(bits) - 1;
        // Short ones have all ones above their limbs; 2^bits - 1 has none.
        for (const mpz_class& x : {mpz_class(random.get_z_bits(bits)), mpz_class(random.get_z_bits(bits / 2)),
                                   mpz_class(0), mpz_class(1), all_ones}) {
            mpz_class r;
            complement(r, x, bits, threads);
            EXPECT_TRUE(r == mpz_class(all_ones - x)) << bits << " bits";
            // In place, a short x has to grow to the full width: zero starts with no limbs at all.
            r = x;
            complement(r, r, bits, threads);
            EXPECT_TRUE(r == mpz_class(all_ones - x)) << bits << " bits, in place";
        }
    }
}

// Eight threads are more than the five whole pieces in `large`.
INSTANTIATE_TEST_SUITE_P(Threads, Limbs, testing::Values(1U, 2U, 3U, 8U),
                         [](const testing::TestParamInfo<unsigned>& info) {
                             return std::to_string(info.param) + "_threads";
                         });

} // namespace
