// Each step writes a new number, piece by piece: a piece reads only the
// operands and writes only its own limbs, and what crosses a piece's edge
// (the bits a shift moves over it, a carry or a borrow) is settled once all
// the pieces are done.

#include "engine/arithmetic/limbs.h"

#include "engine/threads/thread_pool.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// A half-open range of limb indices, [begin, end). It is empty only for a number of 0 limbs, which
// complement() asks for when `bits` is 0.
struct Piece {
    mp_size_t begin;
    mp_size_t end;
};

// [0, size) in limb_pieces pieces.
std::vector<Piece> pieces_of(mp_size_t size, unsigned threads)
{
    const auto count = static_cast<mp_size_t>(limb_pieces(static_cast<std::size_t>(size), threads));
    std::vector<Piece> pieces;
    for (mp_size_t i = 0; i < count; ++i) {
        // Multiplying before dividing makes each piece end where the next begins and the last end
        // at `size`, with lengths that differ by at most one: 10 limbs in 3 pieces are [0, 3), [3,
        // 6) and [6, 10).
        pieces.push_back({size * i / count, size * (i + 1) / count});
    }
    return pieces;
}

// True exactly where limb_pieces() would give a single piece, so the callers leave the step to GMP
// on the calling thread.
bool small(const mpz_class& x, unsigned threads)
{
    return threads < 2 || static_cast<mp_size_t>(mpz_size(x.get_mpz_t())) < 2 * linear_piece_limbs;
}

// The limbs of the magnitude, without the sign: the threaded steps hold only for operands that are
// not negative.
mp_srcptr limbs(const mpz_class& x)
{
    return mpz_limbs_read(x.get_mpz_t());
}

auto size(const mpz_class& x)
{
    return static_cast<mp_size_t>(mpz_size(x.get_mpz_t()));
}

// r = a + b for size(a) >= size(b), or a - b for a >= b.
template <bool Add>
void add_or_subtract(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads)
{
    // The pieces run over a's limbs, so a must be the longer operand. For a difference it must
    // also be the larger in value, or a borrow would be left at the top and dropped.
    const mp_size_t a_size = size(a);
    const mp_size_t b_size = size(b);
    mpz_class result;
    const mp_ptr out = mpz_limbs_write(result.get_mpz_t(), a_size + 1);
    const std::vector<Piece> pieces = pieces_of(a_size, threads);
    std::vector<mp_limb_t> carries(pieces.size());
    run_each(pieces.size(), [&](std::size_t i) {
        const auto [begin, end] = pieces[i];
        // With b_size = 5, the pieces [0, 4), [4, 8) and [8, 12) get 4, 5 and 8: the first adds b
        // throughout, the second adds one limb of b and carries on through the other three, and
        // the last only copies a.
        const mp_size_t both = std::clamp(b_size, begin, end); // b's limbs end here
        mp_limb_t carry = 0;
        // GMP's mpn functions need at least one limb, so each part is skipped when it is empty.
        if (both > begin) {
            carry = Add ? mpn_add_n(out + begin, limbs(a) + begin, limbs(b) + begin, both - begin)
                        : mpn_sub_n(out + begin, limbs(a) + begin, limbs(b) + begin, both - begin);
        }
        // a's limbs above b are copied, taking in the carry of the part below. With a carry of 0
        // this is a plain copy, still needed because `out` starts unset.
        if (end > both) {
            carry = Add ? mpn_add_1(out + both, limbs(a) + both, end - both, carry)
                        : mpn_sub_1(out + both, limbs(a) + both, end - both, carry);
        }
        carries[i] = carry;
    });
    // A piece's carry goes into the next; it runs through a piece only if the
    // piece is all ones (all zeros for a borrow), and then the piece had none
    // of its own.
    mp_limb_t carry = carries[0];
    // This runs in order on the calling thread, as a piece's carry out is known only once the
    // carry into it has been added. It is cheap, since a carry mostly stops within the first
    // limbs.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const auto [begin, end] = pieces[i];
        if (carry != 0) {
            carry = Add ? mpn_add_1(out + begin, out + begin, end - begin, 1)
                        : mpn_sub_1(out + begin, out + begin, end - begin, 1);
        }
        // At most 1, as the carry that ran through and the piece's own cannot both be set.
        carry += carries[i];
    }
    out[a_size] = Add ? carry : 0; // a >= b: no borrow is left
    // Finishing drops the zero limbs at the top, so a sum without a last carry, or a difference
    // much shorter than a, still gets its right size.
    mpz_limbs_finish(result.get_mpz_t(), a_size + 1);
    // r is written only now, after the last read of a and b, which lets it be either of them.
    r = std::move(result);
}

} // namespace

std::size_t limb_pieces(std::size_t limbs, unsigned threads)
{
    // Rounding the division down keeps every piece at linear_piece_limbs or more once there are
    // several. The floor of 1 covers short numbers and `threads` = 0.
    return std::max<std::size_t>(1, std::min<std::size_t>(threads, limbs / linear_piece_limbs));
}

void shift_left(mpz_class& r, const mpz_class& x, mp_bitcnt_t bits, unsigned threads)
{
    if (small(x, threads)) {
        mpz_mul_2exp(r.get_mpz_t(), x.get_mpz_t(), bits);
        return;
    }
    const mp_size_t x_size = size(x);
    // With 64-bit limbs, a shift by 130 bits is 2 whole limbs and 2 bits.
    const auto whole = static_cast<mp_size_t>(bits / GMP_NUMB_BITS);
    const auto shift = static_cast<unsigned>(bits % GMP_NUMB_BITS);
    mpz_class result;
    // One limb more than the whole limbs and x's, for the bits shifted out of x's top limb.
    const mp_ptr out = mpz_limbs_write(result.get_mpz_t(), whole + x_size + 1);
    // The zero limbs below, then x's, each piece's top bits going to the next.
    std::memset(out, 0, static_cast<std::size_t>(whole) * sizeof(mp_limb_t));
    const std::vector<Piece> pieces = pieces_of(x_size, threads);
    std::vector<mp_limb_t> over(pieces.size());
    run_each(pieces.size(), [&](std::size_t i) {
        const auto [begin, end] = pieces[i];
        // mpn_lshift takes shifts from 1 to GMP_NUMB_BITS - 1, so whole limbs are copied instead,
        // and `over` keeps its zeros.
        if (shift == 0) {
            std::memcpy(out + whole + begin, limbs(x) + begin,
                        static_cast<std::size_t>(end - begin) * sizeof(mp_limb_t));
        } else {
            over[i] = mpn_lshift(out + whole + begin, limbs(x) + begin, end - begin, shift);
        }
    });
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        // The shift left zeros in the low bits of the piece's first limb, and `over` holds just
        // the bits that belong there, so an OR joins them without a carry. It must wait for the
        // pieces, which would overwrite it.
        out[whole + pieces[i].begin] |= over[i - 1];
    }
    out[whole + x_size] = over.back();
    mpz_limbs_finish(result.get_mpz_t(), whole + x_size + 1);
    r = std::move(result);
}

void shift_right(mpz_class& r, const mpz_class& x, mp_bitcnt_t bits, unsigned threads)
{
    const auto whole = static_cast<mp_size_t>(bits / GMP_NUMB_BITS);
    // The size that counts is the result's. This test also catches a shift past x's top, so
    // out_size below is positive.
    if (small(x, threads) || whole + 2 * linear_piece_limbs > size(x)) {
        mpz_tdiv_q_2exp(r.get_mpz_t(), x.get_mpz_t(), bits);
        return;
    }
    const mp_size_t out_size = size(x) - whole;
    const auto shift = static_cast<unsigned>(bits % GMP_NUMB_BITS);
    mpz_class result;
    const mp_ptr out = mpz_limbs_write(result.get_mpz_t(), out_size);
    const mp_srcptr in = limbs(x) + whole;
    const std::vector<Piece> pieces = pieces_of(out_size, threads);
    std::vector<mp_limb_t> under(pieces.size()); // each piece's low bits, for the piece below
    run_each(pieces.size(), [&](std::size_t i) {
        const auto [begin, end] = pieces[i];
        if (shift == 0) {
            std::memcpy(out + begin, in + begin, static_cast<std::size_t>(end - begin) * sizeof(mp_limb_t));
        } else {
            under[i] = mpn_rshift(out + begin, in + begin, end - begin, shift);
        }
    });
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        // mpn_rshift returns the bits it drops at the top of a limb, where the piece below has
        // zeros in its last limb. under[0] is left out: those bits are below 2^bits, and the floor
        // discards them.
        out[pieces[i].begin - 1] |= under[i];
    }
    mpz_limbs_finish(result.get_mpz_t(), out_size);
    r = std::move(result);
}

void low_bits(mpz_class& r, const mpz_class& x, mp_bitcnt_t bits, unsigned threads)
{
    const auto whole = static_cast<mp_size_t>(bits / GMP_NUMB_BITS);
    // With `whole` below x's size, the limb at `whole` exists and can be read for the partial top
    // limb.
    if (small(x, threads) || whole >= size(x) || whole < 2 * linear_piece_limbs) {
        mpz_tdiv_r_2exp(r.get_mpz_t(), x.get_mpz_t(), bits);
        return;
    }
    const auto shift = static_cast<unsigned>(bits % GMP_NUMB_BITS);
    mpz_class result;
    const mp_ptr out = mpz_limbs_write(result.get_mpz_t(), whole + 1);
    const std::vector<Piece> pieces = pieces_of(whole, threads);
    run_each(pieces.size(), [&](std::size_t i) {
        const auto [begin, end] = pieces[i];
        std::memcpy(out + begin, limbs(x) + begin, static_cast<std::size_t>(end - begin) * sizeof(mp_limb_t));
    });
    // For shift = 3 the mask is 7, which keeps the three lowest bits of that limb.
    out[whole] = shift == 0 ? 0 : limbs(x)[whole] & ((mp_limb_t{1} << shift) - 1);
    mpz_limbs_finish(result.get_mpz_t(), whole + 1);
    r = std::move(result);
}

void add(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads)
{
    // One long operand is enough for the threads to be worth it, as the longer one sets the work.
    if (small(a, threads) && small(b, threads)) {
        mpz_add(r.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
        return;
    }
    if (size(a) >= size(b)) {
        add_or_subtract<true>(r, a, b, threads);
    } else {
        add_or_subtract<true>(r, b, a, threads);
    }
}

void subtract(mpz_class& r, const mpz_class& a, const mpz_class& b, unsigned threads)
{
    if (small(a, threads) && small(b, threads)) {
        mpz_sub(r.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
        return;
    }
    // The order is by value, not by size: two numbers of equal size could still leave a borrow. a
    // >= b also gives a at least as many limbs as b.
    if (a >= b) {
        add_or_subtract<false>(r, a, b, threads);
    } else {
        add_or_subtract<false>(r, b, a, threads);
        mpz_neg(r.get_mpz_t(), r.get_mpz_t());
    }
}

void complement(mpz_class& r, const mpz_class& x, mp_bitcnt_t bits, unsigned threads)
{
    const auto whole = static_cast<mp_size_t>(bits / GMP_NUMB_BITS);
    const auto shift = static_cast<unsigned>(bits % GMP_NUMB_BITS);
    const mp_size_t x_size = size(x);
    // For bits = 70 and x = 5 with 64-bit limbs, there are 2 limbs: ~5, then all ones cut to the 6
    // bits of 63, which is 2^70 - 6.
    const mp_size_t out_size = whole + (shift == 0 ? 0 : 1);
    mpz_class result;
    // For bits = 0 the result is 0, with no limbs, but room for one is still requested.
    const mp_ptr out = mpz_limbs_write(result.get_mpz_t(), std::max<mp_size_t>(out_size, 1));
    // x's limbs flipped, then all ones up to the top limb.
    const std::vector<Piece> pieces = pieces_of(out_size, threads);
    run_each(pieces.size(), [&](std::size_t i) {
        const auto [begin, end] = pieces[i];
        // x may be much shorter than `bits`: its missing upper limbs count as zeros, whose
        // complement is all ones.
        const mp_size_t ones_from = std::clamp(x_size, begin, end);
        if (ones_from > begin) {
            mpn_com(out + begin, limbs(x) + begin, ones_from - begin);
        }
        std::fill(out + ones_from, out + end, ~mp_limb_t{0});
    });
    // The flipping also set the bits from `bits` up in the top limb, and they must go.
    if (shift != 0) {
        out[whole] &= (mp_limb_t{1} << shift) - 1;
    }
    mpz_limbs_finish(result.get_mpz_t(), out_size);
    r = std::move(result);
}
