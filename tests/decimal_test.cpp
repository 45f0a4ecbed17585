// to_decimal against GMP's own mpz_get_str, on numbers built to hit the weak
// spots of a divide and conquer and on random ones, on several thread counts
// (the counts are asked for, so they need not be the machine's CPUs).

#include "engine/arithmetic/multiply.h"
#include "engine/arithmetic/shared_factor.h"
#include "engine/arithmetic/transform/kernel.h"
#include "engine/base/faults.h"
#include "engine/base/tuning.h"
#include "engine/decimal/decimal.h"
#include "engine/decimal/division.h"
#include "engine/decimal/plan.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

std::string gmp_text(const mpz_class& x)
{
    return x.get_str(10);
}

mpz_class power_of_ten(unsigned long digits)
{
    mpz_class power;
    mpz_ui_pow_ui(power.get_mpz_t(), 10, digits);
    return power;
}

// Digits in a number of `limbs` limbs, about.
unsigned long digits_in_limbs(long limbs)
{
    return static_cast<unsigned long>(static_cast<double>(limbs) * GMP_NUMB_BITS * 0.30103);
}

struct Built {
    std::string name;
    mpz_class value;
};

// Around a power of ten of `digits` digits: where a digit count changes and
// where a split leaves runs of zeros or nines.
void around_power(std::vector<Built>& cases, const std::string& name, unsigned long digits)
{
    const mpz_class power = power_of_ten(digits);
    cases.push_back({name + "_power", power});
    cases.push_back({name + "_power_minus_1", power - 1});
    cases.push_back({name + "_power_plus_1", power + 1});
}

std::vector<Built> hard_cases()
{
    std::vector<Built> cases;
    cases.push_back({"zero", 0});
    cases.push_back({"one", 1});
    cases.push_back({"negative_small", -12345});
    const unsigned long at_threshold = digits_in_limbs(parallel_decimal_threshold_limbs);
    around_power(cases, "below_parallel_threshold", at_threshold - 200);
    around_power(cases, "above_parallel_threshold", at_threshold + 200);
    // On one thread the split starts higher.
    const unsigned long at_one_thread = digits_in_limbs(one_thread_decimal_threshold_limbs);
    around_power(cases, "below_one_thread_threshold", at_one_thread - 200);
    around_power(cases, "above_one_thread_threshold", at_one_thread + 200);
    around_power(cases, "one_piece_of_width", decimal_piece_digits);
    around_power(cases, "two_pieces_of_width", 2 * decimal_piece_digits);
    around_power(cases, "just_past_two_pieces", 2 * decimal_piece_digits + 1);
    around_power(cases, "eight_pieces_and_a_digit", 8 * decimal_piece_digits + 1);
    // The splits of two pieces divide by reciprocal once the pieces reach the
    // threshold's digits; the pieces of eight-piece numbers are an eighth.
    const unsigned long reciprocal = digits_in_limbs(reciprocal_division_threshold_limbs);
    around_power(cases, "below_reciprocal_division", 8 * (reciprocal - 100));
    around_power(cases, "above_reciprocal_division", 8 * (reciprocal + 100));
    around_power(cases, "several_reciprocal_levels", 32 * reciprocal + 7);
    // Whole remainders below, remainders modulo 2^M - 1 above.
    const unsigned long modular = 2 * digits_in_limbs(modular_remainder_threshold_limbs);
    around_power(cases, "below_modular_remainders", modular - modular / 20);
    around_power(cases, "above_modular_remainders", modular + modular / 20);

    // A high half followed by a low half of all zeros, or one digit, at the
    // place where the top split falls.
    gmp_randclass random(gmp_randinit_default);
    random.seed(20261222);
    for (const unsigned long digits :
         {4 * decimal_piece_digits, 32 * decimal_piece_digits, 2 * at_one_thread}) {
        const mpz_class high = random.get_z_bits(digits);
        const mpz_class shifted = high * power_of_ten(digits / 2);
        cases.push_back({"zeros_below_split_" + std::to_string(digits), shifted});
        cases.push_back({"one_below_split_" + std::to_string(digits), shifted + 1});
        cases.push_back({"nines_below_split_" + std::to_string(digits), shifted - 1});
        cases.push_back({"negative_" + std::to_string(digits), -shifted - 7});
    }
    return cases;
}

// A node of `node_pieces` pieces of p digits, high enough in the tree that
// 5^h is a product the transform takes, in a number of `pieces`: its level
// has several nodes, so it takes the remainder modulo 2^M - 1
// (engine/arithmetic/shared_factor.h). Here q 5^h is 2^M - 1 - s, below 2^M - 1 by
// s < 5^h, and the remainder is above s, so y / 2^h wraps past 2^M - 1 to
// below q 5^h modulo 2^M - 1. Random numbers almost never do that. Needs a
// kernel, as M is the transform's.
mpz_class cyclic_wrapping_case(unsigned long p, unsigned long pieces, unsigned long node_pieces)
{
    const unsigned long h = node_pieces / 2 * p;
    mpz_class odd;
    mpz_ui_pow_ui(odd.get_mpz_t(), 5, h);
    const mp_bitcnt_t bits =
        cyclic_modulus_bits(mpz_size(odd.get_mpz_t()), mpz_sizeinbase(odd.get_mpz_t(), 2) + 2);
    EXPECT_NE(bits, 0U) << "no remainder modulo 2^M - 1 at " << h << " digits";
    const mpz_class modulus = (mpz_class(1) << bits) - 1;
    const mpz_class q = modulus / odd;
    const mpz_class s = modulus - q * odd;
    const mpz_class rest = s + (odd - s) / 2;
    const mpz_class low_half = (q * power_of_ten(h)) + (rest << h) + 12345;
    return power_of_ten(pieces * p - 1) + low_half;
}

class Decimal : public testing::TestWithParam<unsigned> {};

TEST_P(Decimal, WritesExactlyGmpsDigitsForHardCases)
{
    for (const Built& c : hard_cases()) {
        const DecimalText text = to_decimal(c.value, GetParam());
        EXPECT_EQ(text.digits, gmp_text(c.value)) << c.name;
    }
}

// The tree itself, also on the numbers GMP converts alone in to_decimal.
TEST_P(Decimal, TheSplitTreeWritesGmpsDigitsAtEverySize)
{
    for (const Built& c : hard_cases()) {
        if (c.value >= 0) {
            EXPECT_EQ(split_decimal(c.value, GetParam()).digits, gmp_text(c.value)) << c.name;
        }
    }
}

TEST_P(Decimal, WritesExactlyGmpsDigitsForRandomNumbers)
{
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, GetParam());
    std::mt19937_64 sizes(GetParam());
    // Up to 15 times the parallel threshold and 3 times the one-thread one:
    // several levels of splits on any count.
    const long most_bits =
        std::max(15 * parallel_decimal_threshold_limbs, 3 * one_thread_decimal_threshold_limbs) *
        GMP_NUMB_BITS;
    for (int i = 0; i < 12; ++i) {
        const auto bits = static_cast<mp_bitcnt_t>(std::uniform_int_distribution<long>(1, most_bits)(sizes));
        mpz_class uniform;
        mpz_urandomb(uniform.get_mpz_t(), state, bits);
        // Long runs of ones and zeros: the numbers a split mishandles.
        mpz_class runs;
        mpz_rrandomb(runs.get_mpz_t(), state, bits);
        EXPECT_EQ(to_decimal(uniform, GetParam()).digits, gmp_text(uniform)) << bits << " bits";
        EXPECT_EQ(to_decimal(runs, GetParam()).digits, gmp_text(runs)) << bits << " bits of runs";
    }
    gmp_randclear(state);
}

// The levels of several nodes, split on one thread, multiply by the kept
// transforms of their reciprocal and 5^h and take their remainders modulo
// 2^M - 1; at the top and on several threads, by transforms made for each
// product.
TEST_P(Decimal, WritesExactlyGmpsDigitsWithTheTransformsProducts)
{
    if (transform_kernel() != nullptr) {
        const mpz_class wrapping = cyclic_wrapping_case(19000, 64, 16);
        EXPECT_EQ(to_decimal(wrapping, GetParam()).digits, gmp_text(wrapping))
            << "remainder wrapping modulo 2^M - 1";
    }
    gmp_randclass random(gmp_randinit_default);
    random.seed(GetParam());
    for (const long limbs : {30000L, 70000L, 140000L}) {
        const mpz_class x = random.get_z_bits(limbs * GMP_NUMB_BITS);
        EXPECT_EQ(to_decimal(x, GetParam()).digits, gmp_text(x)) << limbs << " limbs";
    }
}

// Every level's reciprocal within a few units of 2^(L+k+g) / P, exactly as
// GMP's division gives it: the Newton steps from one level to the next must
// keep the error from growing.
TEST_P(Decimal, PlanReciprocalsAreWithinAFewUnits)
{
    Plan plan(digits_in_limbs(300000), GetParam());
    make_powers(plan);
    std::size_t checked = 0;
    for (const Level& level : plan.levels) {
        if (level.reciprocal == 0) {
            continue;
        }
        mpz_class exact;
        mpz_setbit(exact.get_mpz_t(), level.power_bits + level.quotient_bits + guard_bits);
        exact /= mpz_class(level.odd_power << level.half_digits);
        const mpz_class error = abs(mpz_class(level.reciprocal - exact));
        EXPECT_LE(error, 4) << level.half_digits << " digits a half";
        ++checked;
    }
    EXPECT_GE(checked, 6U);
}

// Large enough that the top split's remainders, on 8 and 4 threads, are
// products the transform takes on those threads: both are taken modulo
// 2^M - 1 there.
TEST(DecimalOnThreads, WritesExactlyGmpsDigitsWithRemaindersOnTheTransformsThreads)
{
    gmp_randclass random(gmp_randinit_default);
    random.seed(8);
    const long limbs = 1500000;
    const mpz_class x = random.get_z_bits(limbs * GMP_NUMB_BITS);
    EXPECT_EQ(to_decimal(x, 8).digits, gmp_text(x));
}

// A fault in the plan, a reciprocal a quarter off, ends the split with an
// internal error, whether the estimate takes itself for exact or not:
// never a wrong digit, nor corrections that go on for ever.
TEST(DecimalFaults, AReciprocalFarOffIsAnInternalError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const unsigned threads : {1U, 4U}) {
        EXPECT_EXIT(
            {
                Level level;
                make_lone_level(level, 20000, true);
                level.reciprocal = level.reciprocal * 3 / 4;
                gmp_randclass random(gmp_randinit_default);
                const mpz_class power = level.odd_power << level.half_digits;
                const mpz_class y = random.get_z_range(power * power);
                divide(std::make_shared<const mpz_class>(y), level, threads, threads, [](const Node&) {});
            },
            testing::ExitedWithCode(internal_error_status), "sarvolt: internal error: ")
            << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, Decimal, testing::Values(1U, 2U, 3U, 8U, 15U),
                         [](const testing::TestParamInfo<unsigned>& info) {
                             return std::to_string(info.param) + "_threads";
                         });

} // namespace
