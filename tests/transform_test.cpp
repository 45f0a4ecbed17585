// The transform's products against GMP's mpn_mul, limb for limb, on every
// kernel this CPU runs: lengths from the least to where the pieces shrink,
// squares, unequal and all-ones operands, on 1 to 15 threads; and the
// tables' roots of unity.

#include "engine/arithmetic/transform/buffers.h"
#include "engine/arithmetic/transform/kernel.h"
#include "engine/arithmetic/transform/primes.h"
#include "engine/arithmetic/transform/product.h"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Puts back the kernel the process chose.
struct KernelScope {
    // The initializer list reads the current kernel before the body sets the new one. Done the
    // other way round, the destructor would put back the kernel under test.
    explicit KernelScope(const TransformKernel* kernel) : before(transform_kernel())
    {
        set_transform_kernel(kernel);
    }
    ~KernelScope() { set_transform_kernel(before); }
    // A copy would carry the same saved kernel and set it a second time at its own end, perhaps in
    // the middle of another scope, so each scope has one owner.
    KernelScope(const KernelScope&) = delete;
    KernelScope& operator=(const KernelScope&) = delete;
    const TransformKernel* before;
};

enum class Fill { random, ones, sparse };

// Builds a reproducible operand: the same length, fill and seed give the same limbs, so a failure
// can be repeated. The length must be at least 1, since the last limb is written without a check.
std::vector<mp_limb_t> operand(std::size_t limbs, Fill fill, unsigned seed)
{
    std::vector<mp_limb_t> x(limbs);
    // The xorshift steps below map zero to zero for good. The odd factor times seed + 1 is nonzero
    // for the small seeds used here, so the sequence does not get stuck.
    std::uint64_t state = 0x9e3779b97f4a7c15ULL * (seed + 1);
    for (auto& limb : x) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Sparse keeps a limb only where the state is a multiple of 7, about one in seven, and
        // leaves long runs of zeros between them.
        limb = fill == Fill::ones     ? ~mp_limb_t{0}
               : fill == Fill::sparse ? (state % 7 == 0 ? state : 0)
                                      : state;
    }
    // With the top bit set, an operand of n limbs has exactly 64n bits, even where the sparse fill
    // made its last limb zero.
    x.back() |= mp_limb_t{1} << 63;
    return x;
}

struct Case {
    const char* name;
    std::size_t a_limbs;
    std::size_t b_limbs;
    Fill fill;
    // When set, the first operand serves as both factors and no second one is generated. b_limbs
    // must still equal a_limbs, because the wrapped test passes both lengths to transform_wraps.
    bool square;
};

// Multiplies the same operands with GMP and with the given kernel, then compares limb by limb. The
// kernel in force before the call is back when it returns.
void expect_product(const Case& c, const TransformKernel* kernel, unsigned threads)
{
    SCOPED_TRACE(std::string(c.name) + " on " + kernel->name + ", " + std::to_string(threads) + " threads");
    const KernelScope scope(kernel);
    const std::vector<mp_limb_t> a = operand(c.a_limbs, c.fill, 1);
    const std::vector<mp_limb_t> b = c.square ? a : operand(c.b_limbs, c.fill, 2);
    std::vector<mp_limb_t> expected(a.size() + b.size());
    // The fill pattern makes a limb the transform fails to write differ from the expected one. In
    // a zeroed array, a skipped limb that should be zero would pass unseen.
    std::vector<mp_limb_t> product(a.size() + b.size(), 0x5a5a5a5a5a5a5a5a);
    // mpn_mul requires its first operand to be at least as long as its second, so a case such as 1
    // by 3000 is swapped for GMP. The transform still gets the lengths in the order of the case.
    if (a.size() >= b.size()) {
        mpn_mul(expected.data(), a.data(), static_cast<mp_size_t>(a.size()), b.data(),
                static_cast<mp_size_t>(b.size()));
    } else {
        mpn_mul(expected.data(), b.data(), static_cast<mp_size_t>(b.size()), a.data(),
                static_cast<mp_size_t>(a.size()));
    }
    // For a square the transform sees the same pointer twice, while GMP was given a and its
    // separate copy b.
    const mp_limb_t* b_data = c.square ? a.data() : b.data();
    transform_multiply(product.data(), a.data(), a.size(), b_data, b.size(), threads);
    // Finding the first difference gives one failure with its position, where a check per limb
    // could print thousands. If all limbs agree, the index ends at the product's size.
    std::size_t first_wrong = 0;
    while (first_wrong < product.size() && product[first_wrong] == expected[first_wrong]) {
        ++first_wrong;
    }
    EXPECT_EQ(first_wrong, product.size()) << "limbs differ from " << first_wrong << " of " << product.size();
}

// The case's name, for GoogleTest's names and its listing.
std::string name_of(const char* name)
{
    // GoogleTest accepts only letters, digits and underscores here, and names must be unique
    // within a suite. "all ones, 63-bit pieces" becomes "all_ones__63_bit_pieces", so two names
    // differing only in punctuation would clash.
    std::string text = name;
    for (char& ch : text) {
        // isalnum is undefined for negative values other than EOF, which a plain char may hold,
        // hence the cast.
        if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
            ch = '_';
        }
    }
    return text;
}

// GoogleTest finds this by argument lookup. Without it, a Case would be printed as raw bytes,
// including the address held in name.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << name_of(c.name);
}

void expect_on_every_kernel_and_thread_count(const Case& c)
{
    // Operands and GMP's product are built anew for each kernel and thread count, so a case costs
    // five GMP products per kernel. That matters when adding cases of millions of limbs.
    for (const TransformKernel* kernel : runnable_kernels()) {
        for (const unsigned threads : {0U, 1U, 2U, 3U, 15U}) {
            expect_product(c, kernel, threads);
        }
    }
}

// GoogleTest ties test bodies and case lists to the fixture class, so the derived TransformWrapped
// has its own body and its own cases, and does not run those listed for this class.
class TransformProduct : public testing::TestWithParam<Case> {};

TEST_P(TransformProduct, EqualsGmpOnEveryKernelAndThreadCount)
{
    // With no kernel the loops would run zero times and the test would pass having compared
    // nothing; the skip makes that visible.
    if (runnable_kernels().empty()) {
        GTEST_SKIP() << "this CPU runs no kernel";
    }
    expect_on_every_kernel_and_thread_count(GetParam());
}

// With 64-bit pieces, operands of m and n limbs make m + n - 1 coefficients. 16385 by 16384 gives
// 32768, which fills 2^15 exactly.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TransformProduct,
    testing::Values(Case{"one limb each", 1, 1, Fill::random, false},
                    Case{"one by many", 1, 3000, Fill::random, false},
                    Case{"least lengths", 7, 9, Fill::ones, false},
                    Case{"square", 1000, 1000, Fill::random, true},
                    Case{"unbalanced", 30000, 777, Fill::random, false},
                    Case{"sparse", 20000, 20000, Fill::sparse, false},
                    Case{"all ones, whole limbs", 100000, 100000, Fill::ones, false},
                    Case{"all ones square, whole limbs", 150000, 150000, Fill::ones, true},
                    Case{"just past a power of two", 16385, 16384, Fill::random, false},
                    Case{"three times a power of two", 700, 700, Fill::ones, false},
                    Case{"three times a power of two, square", 12000, 12000, Fill::ones, true}),
    [](const testing::TestParamInfo<Case>& info) { return name_of(info.param.name); });

// Pieces shrink below 64 bits where the shorter operand's pieces would
// make coefficients past the primes' product: all-ones operands there are
// the largest coefficients.
INSTANTIATE_TEST_SUITE_P(SmallerPieces, TransformProduct,
                         testing::Values(Case{"all ones, 63-bit pieces", 2200000, 2200000, Fill::ones, false},
                                         Case{"all ones square, 63-bit pieces", 4000000, 4000000, Fill::ones,
                                              true}),
                         [](const testing::TestParamInfo<Case>& info) { return name_of(info.param.name); });

// A little too long for a length, done at it, cyclic, with a low product:
// past three times a power of two, past a power of two, unbalanced, and
// with 63-bit pieces; the low product GMP's or the transform's.
class TransformWrapped : public TransformProduct {};

TEST_P(TransformWrapped, EqualsGmpOnEveryKernelAndThreadCount)
{
    if (runnable_kernels().empty()) {
        GTEST_SKIP() << "this CPU runs no kernel";
    }
    for (const TransformKernel* kernel : runnable_kernels()) {
        const KernelScope scope(kernel);
        // Products alone would also be right without wrapping, so this is what ties the cases to
        // the wrapped path. It is asked under each kernel in turn, before the costly products
        // start.
        EXPECT_TRUE(transform_wraps(GetParam().a_limbs, GetParam().b_limbs)) << kernel->name;
    }
    expect_on_every_kernel_and_thread_count(GetParam());
}

// The excess over the length is what wraps. At 64-bit pieces, 98400 by 98400 makes 196799
// coefficients, 191 past 3 2^16 = 196608; 99400 by 99400 makes 198799, which is 2191 past it.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TransformWrapped,
    testing::Values(Case{"all ones past three times a power of two", 98400, 98400, Fill::ones, false},
                    Case{"all ones square past three times a power of two", 98400, 98400, Fill::ones, true},
                    Case{"random past a power of two", 65600, 65600, Fill::random, false},
                    Case{"unbalanced past three times a power of two", 150000, 46700, Fill::random, false},
                    Case{"low product by the transform", 99400, 99400, Fill::random, false},
                    Case{"all ones square, 63-bit pieces", 2097200, 2097200, Fill::ones, true}),
    [](const testing::TestParamInfo<Case>& info) { return name_of(info.param.name); });

mpz_class to_mpz(const mp_limb_t* limbs, std::size_t count)
{
    mpz_class x;
    // The arguments say least significant limb first, native byte order and no unused bits, which
    // is the layout mpn uses. High zero limbs vanish in the mpz, so arrays of different lengths
    // compare by value.
    mpz_import(x.get_mpz_t(), count, -1, sizeof(mp_limb_t), 0, 0, limbs);
    return x;
}

// Gives 2^bits - 1, so 3 gives 7. The declared return type matters: m - 1 is a gmpxx expression
// referring to m, and returning it as auto would leave it pointing at a dead local.
mpz_class mersenne(mp_bitcnt_t bits)
{
    mpz_class m = 1;
    m <<= bits;
    return m - 1;
}

// Products modulo 2^M - 1 and by a kept factor, against mpz reductions.
struct KeptCase {
    const char* name;
    std::size_t factor_limbs;
    // The longest other operand the factor is prepared for; the test also multiplies by shorter
    // ones.
    std::size_t other_limbs;
    mp_bitcnt_t at_least_bits; // 0: a whole product
    Fill fill;
};

void PrintTo(const KeptCase& c, std::ostream* out)
{
    *out << name_of(c.name);
}

class TransformKept : public testing::TestWithParam<KeptCase> {};

TEST_P(TransformKept, EqualsGmpOnEveryKernel)
{
    const auto found = runnable_kernels();
    if (found.empty()) {
        GTEST_SKIP() << "this CPU runs no kernel";
    }
    const KeptCase& c = GetParam();
    for (const TransformKernel* kernel : found) {
        // Declared before the kept factor and so destroyed after it: the factor is made, used and
        // destroyed under one kernel.
        const KernelScope scope(kernel);
        const mp_bitcnt_t bits = c.at_least_bits == 0 ? 0 : transform_cyclic_bits(c.at_least_bits);
        ASSERT_TRUE(c.at_least_bits == 0 || bits >= c.at_least_bits);
        std::vector<mp_limb_t> factor = operand(c.factor_limbs, c.fill, 3);
        const mpz_class factor_z = to_mpz(factor.data(), factor.size());
        // Made once per kernel and used for twelve products, three lengths by four thread counts,
        // so a multiply that spoiled the kept data would show in a later one.
        const TransformFactor kept(factor.data(), factor.size(), c.other_limbs, bits, 2);
        // One limb, just over half, and the full length: for 7000 these are 1, 3501 and 7000.
        for (const std::size_t limbs : {std::size_t{1}, c.other_limbs / 2 + 1, c.other_limbs}) {
            for (const unsigned threads : {0U, 1U, 2U, 3U}) {
                SCOPED_TRACE(std::string(c.name) + " on " + kernel->name + ", " + std::to_string(limbs) +
                             " limbs, " + std::to_string(threads) + " threads");
                const std::vector<mp_limb_t> a = operand(limbs, c.fill, static_cast<unsigned>(limbs));
                mpz_class a_z = to_mpz(a.data(), a.size());
                std::vector<mp_limb_t> out(kept.product_limbs(limbs));
                kept.multiply(out.data(), a.data(), a.size(), threads);
                if (bits == 0) {
                    EXPECT_EQ(to_mpz(out.data(), out.size()), a_z * factor_z);
                    continue;
                }
                if (a_z >= mersenne(bits)) {
                    continue; // a cyclic operand is below 2^M
                }
                const mpz_class expected = a_z * factor_z % mersenne(bits);
                // The result is reduced again before comparing because a residue modulo 2^M - 1
                // has two M-bit forms for zero: with M = 3, both 0 and 7.
                EXPECT_EQ(to_mpz(out.data(), out.size()) % mersenne(bits), expected) << "kept";
                std::vector<mp_limb_t> once(transform_cyclic_limbs(bits));
                transform_multiply_cyclic(once.data(), a.data(), a.size(), factor.data(), factor.size(), bits,
                                          threads);
                EXPECT_EQ(to_mpz(once.data(), once.size()) % mersenne(bits), expected)
                    << "made for the product";
            }
        }
    }
}

// The 2 added bits keep full-length operands below the modulus: 3000 limbs have 192000 bits, and M
// is at least 192002.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TransformKept,
    testing::Values(KeptCase{"whole", 5000, 7000, 0, Fill::random},
                    KeptCase{"whole ones", 40000, 40000, 0, Fill::ones},
                    KeptCase{"cyclic", 3000, 3000, 3000 * 64 + 2, Fill::random},
                    KeptCase{"cyclic ones", 30000, 30000, 30000 * 64 + 2, Fill::ones},
                    KeptCase{"cyclic, pieces cut from limbs", 200000, 200000, 200000 * 64 + 2, Fill::ones}),
    [](const testing::TestParamInfo<KeptCase>& info) { return name_of(info.param.name); });

// 700 by 700 limbs make 1399 coefficients: 1536 = 3 2^9 holds them, and
// 12000 squared 24000 in 24576 = 3 2^13.
TEST(TransformLength, ThreeTimesAPowerOfTwoWhereThatIsShorter)
{
    for (const TransformKernel* kernel : runnable_kernels()) {
        const KernelScope scope(kernel);
        EXPECT_EQ(transform_length(700, 700), 1536U) << kernel->name;
        EXPECT_EQ(transform_length(12000, 12000), 24576U) << kernel->name;
        // 1024 by 1024 makes 2047 coefficients: 1536 is too short and 3072 longer than 2048, so
        // the plain power of two wins.
        EXPECT_EQ(transform_length(1024, 1024), 2048U) << kernel->name;
    }
}

// A kept array goes back with its own size, not the size last asked of it:
// one of X taken for 0.6 X must not be handed out for 1.1 X.
TEST(TransformBuffers, NeverSmallerThanAsked)
{
    // Arrays kept from earlier tests could otherwise answer the requests below, and the result
    // would depend on test order.
    release_transform_buffers();
    const std::size_t x = std::size_t{8} << 20;
    give_transform_buffer(take_transform_buffer(x));
    // The sizes are 8388608 bytes kept, 5033164 asked, then 9227468. If the array were given back
    // marked with 5033164 or the request were matched loosely, the last one could receive too
    // little.
    const TransformBuffer smaller = take_transform_buffer(x * 6 / 10);
    EXPECT_GE(smaller.bytes, x * 6 / 10);
    give_transform_buffer(smaller);
    const std::size_t larger = x * 11 / 10;
    const TransformBuffer taken = take_transform_buffer(larger);
    EXPECT_GE(taken.bytes, larger);
    std::memset(taken.data, 0x5a, larger); // past its end, AddressSanitizer would say so
    give_transform_buffer(taken);
    release_transform_buffers();
}

// A wrapped product's low product comes between its large ones: its side
// arrays must not cost them their kept ones, or each large product takes
// fresh pages.
TEST(TransformBuffers, ASideArrayLeavesTheLargeOnesKept)
{
    release_transform_buffers();
    const std::size_t x = std::size_t{32} << 20;
    const TransformBuffer large = take_transform_buffer(x);
    std::memset(large.data, 0x5a, x); // a freed array comes back as fresh pages, zero
    give_transform_buffer(large);
    give_transform_buffer(take_transform_buffer(x / 5, true));
    const TransformBuffer again = take_transform_buffer(x);
    // An assertion, since the next check reads memory this test has not written since taking it
    // again.
    ASSERT_EQ(again.data, large.data);
    // An equal address is not enough, as the system may map fresh pages at the same place. The
    // surviving byte shows that the array itself was kept.
    EXPECT_EQ(static_cast<const unsigned char*>(again.data)[x / 2], 0x5a) << "given back and taken anew";
    give_transform_buffer(again);
    release_transform_buffers();
}

TEST(TransformPieces, ShrinkOnlyWhereTheBoundAsks)
{
    EXPECT_EQ(transform_piece_bits(1), 64U);
    EXPECT_EQ(transform_piece_bits(1U << 20), 64U);
    const unsigned at_top = transform_piece_bits(12'000'000);
    EXPECT_LT(at_top, 64U);
    // The bound holds, and one bit more would break it.
    const std::size_t count = (12'000'000ULL * 64 + at_top - 1) / at_top;
    // A coefficient sums up to count products of two pieces, each below 2^at_top, so it needs at
    // most 2 at_top + ceil(log2 count) bits; bit_width(count - 1) is that ceiling. Were at_top 62,
    // there would be 12387097 pieces and 124 + 24 = 148 bits.
    EXPECT_LE(2 * std::size_t{at_top} + std::bit_width(count - 1), transform_coefficient_bits);
    const std::size_t more = (12'000'000ULL * 64 + at_top) / (at_top + 1);
    // Wider pieces are also fewer, so the count is worked out afresh for at_top + 1, rounded up
    // again, before the bound is tried.
    EXPECT_GT(2 * std::size_t{at_top + 1} + std::bit_width(more - 1), transform_coefficient_bits);
}

TEST(TransformPrimes, GeneratorsAndRootsOfTheOrdersTheLengthsNeed)
{
    for (const TransformPrime& prime : transform_prime) {
        // The nonzero residues modulo a prime p form a cyclic group of order p - 1, so a root of
        // unity of the greatest length exists only if that length divides p - 1.
        EXPECT_EQ((prime.p - 1) % (std::uint64_t{1} << transform_max_log_length), 0U);
        EXPECT_GT(prime.p, std::uint64_t{1} << 49);
        EXPECT_LT(prime.p, std::uint64_t{1} << 50);
        // Reaching -1 at half the order proves the order is exact: squaring gives 1, and no
        // smaller power of two does. Testing only for 1 at the full order would also accept a root
        // of 1. Modulo 17, 2^4 = 16 shows that 2 has order 8.
        EXPECT_EQ(power_mod(prime.root, std::uint64_t{1} << (transform_max_log_length - 1), prime.p),
                  prime.p - 1);
    }
}

} // namespace
