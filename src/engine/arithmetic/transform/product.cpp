// The products on top of the kernels: each product's shape (length and
// pieces), its operands cut, the primes' transforms on its threads, and the
// coefficients put together with their carries.

#include "engine/arithmetic/transform/product.h"

#include "engine/arithmetic/transform/buffers.h"
#include "engine/arithmetic/transform/kernel.h"
#include "engine/arithmetic/transform/primes.h"
#include "engine/arithmetic/transform/tables.h"
#include "engine/base/tuning.h"
#include "engine/memory/scratch.h"
#include "engine/threads/thread_pool.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// An array of the transform's (engine/arithmetic/transform/buffers.h). A class, to
// give it back on every path.
template <class T> class Block {
public:
    explicit Block(std::size_t count, bool side = false)
        : buffer_(take_transform_buffer(count * sizeof(T), side))
    {
    }
    ~Block() { give_transform_buffer(buffer_); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    T* get() const { return static_cast<T*>(buffer_.data); }

private:
    TransformBuffer buffer_;
};

std::size_t pieces(std::size_t limbs, unsigned bits)
{
    return (limbs * GMP_NUMB_BITS + bits - 1) / bits;
}

// Pieces [begin, end) of `bits` bits of x, each in a word of its own.
void cut(std::uint64_t* words, mp_srcptr x, std::size_t limbs, unsigned bits, std::size_t begin,
         std::size_t end)
{
    const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    for (std::size_t k = begin; k < end; ++k) {
        const std::size_t at = k * bits;
        const std::size_t limb = at / 64;
        const unsigned shift = at % 64;
        std::uint64_t word = x[limb] >> shift;
        if (shift != 0 && shift + bits > 64 && limb + 1 < limbs) {
            word |= x[limb + 1] << (64 - shift);
        }
        words[k] = word & mask;
    }
}

// A coefficient y0 + p0 y1 + p0 p1 y2, below 2^150, as three limbs: the
// low 128 bits, then what carries past them with p0 p1's high limb.
std::array<std::uint64_t, 3> coefficient(std::uint64_t y0, std::uint64_t y1, std::uint64_t y2)
{
    static constexpr uint128 p0p1 = static_cast<uint128>(transform_prime[0].p) * transform_prime[1].p;
    const uint128 low = y0 + static_cast<uint128>(transform_prime[0].p) * y1 +
                        static_cast<uint128>(static_cast<std::uint64_t>(p0p1)) * y2;
    const uint128 carried = low >> 64;
    const uint128 high = carried + static_cast<uint128>(static_cast<std::uint64_t>(p0p1 >> 64)) * y2;
    return {static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(high),
            static_cast<std::uint64_t>(high >> 64)};
}

using Window = std::array<std::uint64_t, 4>;

// add_coefficients for pieces of whole limbs: coefficient k starts at limb
// k, so each one hands on exactly one limb, and three are pending.
Window add_whole_limb_coefficients(mp_ptr out, std::size_t limbs, const TransformResidues& residues,
                                   std::size_t begin, std::size_t end, bool last)
{
    std::uint64_t pending0 = 0;
    std::uint64_t pending1 = 0;
    std::uint64_t pending2 = 0;
    const std::size_t stop = std::min(end, limbs);
    for (std::size_t k = begin; k < stop; ++k) {
        const auto c = coefficient(residues.y[0][k], residues.y[1][k], residues.y[2][k]);
        uint128 sum = static_cast<uint128>(pending0) + c[0];
        out[k] = static_cast<std::uint64_t>(sum);
        sum = (sum >> 64) + pending1 + c[1];
        pending0 = static_cast<std::uint64_t>(sum);
        sum = (sum >> 64) + pending2 + c[2];
        pending1 = static_cast<std::uint64_t>(sum);
        pending2 = static_cast<std::uint64_t>(sum >> 64);
    }
    const Window window{pending0, pending1, pending2, 0};
    if (!last) {
        return window;
    }
    for (std::size_t i = 0, at = stop; at < limbs; ++i, ++at) {
        out[at] = i < 3 ? window[i] : 0;
    }
    return {};
}

// out[begin bits / 64, stop) = the sum of coefficient k times 2^(k bits)
// for k in [begin, end), begin bits a multiple of 64: a window of four
// limbs gathers them and hands its lowest limb on once no coefficient to
// come reaches it. `stop` is end bits / 64, a multiple of 64 too, and the
// window left, what reaches past it, is returned; or, at the product's
// end, `limbs`, the window written out.
Window add_coefficients(mp_ptr out, std::size_t limbs, const TransformResidues& residues, std::size_t begin,
                        std::size_t end, bool last, unsigned bits)
{
    if (bits == GMP_NUMB_BITS) {
        return add_whole_limb_coefficients(out, limbs, residues, begin, end, last);
    }
    Window window{};
    std::size_t base = begin * bits / 64; // out's limb at window[0]
    for (std::size_t k = begin; k < end; ++k) {
        const auto c = coefficient(residues.y[0][k], residues.y[1][k], residues.y[2][k]);
        const auto shift = static_cast<unsigned>(k * bits - base * 64);
        Window shifted{c[0], c[1], c[2], 0};
        if (shift != 0) {
            shifted = {c[0] << shift, (c[1] << shift) | (c[0] >> (64 - shift)),
                       (c[2] << shift) | (c[1] >> (64 - shift)), c[2] >> (64 - shift)};
        }
        uint128 carry = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            carry += static_cast<uint128>(window[i]) + shifted[i];
            window[i] = static_cast<std::uint64_t>(carry);
            carry >>= 64;
        }
        // The product is below 2^(64 limbs): the window never overflows.
        while ((k + 1) * bits >= (base + 1) * 64 && base < limbs) {
            out[base++] = window[0];
            window = {window[1], window[2], window[3], 0};
        }
    }
    if (!last) {
        return window;
    }
    for (std::size_t i = 0; base < limbs; ++i) {
        out[base++] = i < 4 ? window[i] : 0;
    }
    return {};
}

// The transform's length n, a power of two or three times one, and its
// pieces' bits; for 3m, each prime's roots for the step of radix 3.
struct Shape {
    Shape(unsigned b, std::size_t length) : bits(b), n(length)
    {
        if (std::has_single_bit(n)) {
            return;
        }
        for (unsigned i = 0; i < transform_primes; ++i) {
            const std::uint64_t p = transform_prime[i].p;
            const std::uint64_t theta = power_mod(transform_prime[i].generator, (p - 1) / n, p);
            thirds[i] = {static_cast<double>(power_mod(theta, n / 3, p)), static_cast<double>(theta),
                         static_cast<double>(inverse_mod(theta, p))};
        }
    }
    const TransformThirds* thirds_of(unsigned prime) const
    {
        return std::has_single_bit(n) ? nullptr : &thirds[prime];
    }
    unsigned bits;
    std::size_t n;
    std::array<TransformThirds, transform_primes> thirds{};
};

std::size_t least_length()
{
    const TransformKernel* kernel = transform_kernel();
    return kernel != nullptr ? kernel->min_length : 1;
}

// The lengths in order, from the kernel's least L: L, 2L, 3L, 4L, 6L, 8L...,
// each power of two from 2L followed by three halves of it.
std::size_t next_length(std::size_t n)
{
    if (!std::has_single_bit(n)) {
        return n / 3 * 4;
    }
    return n >= 2 * least_length() ? 3 * (n / 2) : 2 * n;
}

// The least length from `count`.
std::size_t length_from(std::size_t count)
{
    std::size_t n = least_length();
    while (n < count) {
        n = next_length(n);
    }
    return n;
}

Shape product_shape(std::size_t a_limbs, std::size_t b_limbs)
{
    const unsigned bits = transform_piece_bits(std::min(a_limbs, b_limbs));
    return {bits, length_from(pieces(a_limbs, bits) + pieces(b_limbs, bits) - 1)};
}

// A cyclic coefficient sums n products of two pieces.
unsigned cyclic_piece_bits(std::size_t n)
{
    return std::min(64U, (transform_coefficient_bits - static_cast<unsigned>(std::bit_width(n - 1))) / 2);
}

constexpr std::size_t longest = std::size_t{1} << transform_max_table_log_length;

// The least length whose pieces hold `bits`; 0 if none.
std::size_t cyclic_length(mp_bitcnt_t bits)
{
    for (std::size_t n = least_length(); n <= longest; n = next_length(n)) {
        if (n * cyclic_piece_bits(n) >= bits) {
            return n;
        }
    }
    return 0;
}

// M = n b, with n cyclic_length(M): transform_cyclic_bits makes M so.
Shape cyclic_shape(mp_bitcnt_t bits)
{
    const std::size_t n = cyclic_length(bits);
    return {static_cast<unsigned>(bits / n), n};
}

// An operand's pieces, at most `most` of them: its limbs when they are
// whole pieces, or cut from them, in slices on up to `threads` threads.
struct Pieces {
    Pieces(mp_srcptr x, std::size_t limbs, unsigned bits, std::size_t most, unsigned threads,
           bool side = false)
        : count(std::min(pieces(limbs, bits), most)), cut_words(bits == 64 ? 0 : count, side), words(x)
    {
        if (bits == 64) {
            return;
        }
        const std::size_t slices = std::clamp<std::size_t>(threads, 1, count / 4096 + 1);
        run_each(slices, [&](std::size_t t) {
            cut(cut_words.get(), x, limbs, bits, count * t / slices, count * (t + 1) / slices);
        });
        words = cut_words.get();
    }
    std::size_t count;
    Block<std::uint64_t> cut_words;
    const std::uint64_t* words;
};

// [begin, end) of slice `t` of `parts` of [0, length), in whole units.
std::pair<std::size_t, std::size_t> slice(std::size_t length, std::size_t t, std::size_t parts,
                                          std::size_t unit)
{
    const std::size_t units = length / unit;
    return {units * t / parts * unit, units * (t + 1) / parts * unit};
}

// A block of a transform: its coefficients, its length and its number in
// its level (engine/arithmetic/transform/tables.h).
struct Node {
    double* x;
    std::size_t n;
    std::size_t j;
};

// A transform on several threads, level by level from the top, each level
// cut across the threads, until there are four blocks a thread or more;
// those are shared out whole. levels.back() holds them, the others the
// levels above.
std::vector<std::vector<Node>> levels_of(double* x, const Shape& shape, unsigned threads, std::size_t leaf)
{
    std::vector<Node> nodes;
    const std::size_t thirds = shape.thirds_of(0) != nullptr ? 3 : 1;
    for (std::size_t k = 0; k < thirds; ++k) {
        nodes.push_back(Node{x + k * (shape.n / thirds), shape.n / thirds, 0});
    }
    std::vector<std::vector<Node>> levels;
    while (nodes.size() < 4 * std::size_t{threads} && transform_children(nodes.front().n, leaf) != 0) {
        std::vector<Node> next;
        for (const Node& node : nodes) {
            const unsigned children = transform_children(node.n, leaf);
            for (unsigned k = 0; k < children; ++k) {
                next.push_back({node.x + k * (node.n / children), node.n / children, children * node.j + k});
            }
        }
        levels.push_back(std::move(nodes));
        nodes = std::move(next);
    }
    levels.push_back(std::move(nodes));
    return levels;
}

bool on_threads(const Shape& shape, unsigned threads)
{
    return threads > 1 && shape.n >= threaded_transform_length;
}

using Levels = std::vector<std::vector<Node>>;

// The slices of a pass over one prime's points: one a thread where
// on_threads says so.
unsigned parts_of(const Shape& shape, unsigned threads)
{
    return on_threads(shape, threads) ? threads : 1;
}

// The forward transform above its blocks, levels.back().
void forward_above_blocks(double* x, const Shape& shape, unsigned prime, unsigned parts, const Levels& levels)
{
    const TransformKernel& kernel = *transform_kernel();
    const PrimeTables& tables = transform_tables().prime[prime];
    const TransformThirds* thirds = shape.thirds_of(prime);
    const std::size_t leaf = kernel.min_length;
    if (thirds != nullptr) {
        run_each(parts, [&](std::size_t t) {
            const auto [begin, end] = slice(shape.n / 3, t, parts, leaf);
            kernel.forward_thirds(x, shape.n / 3, begin, end, tables, *thirds);
        });
    }
    for (std::size_t l = 0; l + 1 < levels.size(); ++l) {
        run_each(parts, [&](std::size_t t) {
            for (const Node& node : levels[l]) {
                const auto [begin, end] = slice(node.n / transform_children(node.n, leaf), t, parts, leaf);
                kernel.forward_step(node.x, node.n, node.j, begin, end, tables);
            }
        });
    }
}

// The inverse transform above its blocks, once they are done.
void inverse_above_blocks(double* x, const Shape& shape, unsigned prime, unsigned parts, const Levels& levels)
{
    const TransformKernel& kernel = *transform_kernel();
    const PrimeTables& tables = transform_tables().prime[prime];
    const TransformThirds* thirds = shape.thirds_of(prime);
    const std::size_t leaf = kernel.min_length;
    for (std::size_t l = levels.size() - 1; l-- > 0;) {
        run_each(parts, [&](std::size_t t) {
            for (const Node& node : levels[l]) {
                const auto [begin, end] = slice(node.n / transform_children(node.n, leaf), t, parts, leaf);
                kernel.inverse_step(node.x, node.n, node.j, begin, end, tables);
            }
        });
    }
    if (thirds != nullptr) {
        run_each(parts, [&](std::size_t t) {
            const auto [begin, end] = slice(shape.n / 3, t, parts, leaf);
            kernel.inverse_thirds(x, shape.n / 3, begin, end, tables, *thirds);
        });
    }
}

// One prime's transform of x in place, on its threads where on_threads
// says so: the step of radix 3, then the levels of levels_of, then the
// blocks. On one thread that is the kernel's own depth-first order.
void forward_on(double* x, const Shape& shape, unsigned prime, unsigned threads)
{
    const TransformKernel& kernel = *transform_kernel();
    const PrimeTables& tables = transform_tables().prime[prime];
    const unsigned parts = parts_of(shape, threads);
    const Levels levels = levels_of(x, shape, parts, kernel.min_length);
    forward_above_blocks(x, shape, prime, parts, levels);
    run_each(parts, [&](std::size_t t) {
        for (std::size_t k = t; k < levels.back().size(); k += parts) {
            const Node& node = levels.back()[k];
            kernel.forward_block(node.x, node.n, node.j, tables);
        }
    });
}

// x = the inverse transform of x's transform times by's points: y's own
// transform's, when y is not null, or x's own, when by is null too (a
// square). Each block goes forward, is multiplied and comes back in one
// visit (engine/arithmetic/transform/kernel.h), rather than in three
// passes over the whole length.
void convolve_on(double* x, double* y, const double* by, const Shape& shape, unsigned prime, unsigned threads)
{
    const TransformKernel& kernel = *transform_kernel();
    const PrimeTables& tables = transform_tables().prime[prime];
    const unsigned parts = parts_of(shape, threads);
    const Levels levels = levels_of(x, shape, parts, kernel.min_length);
    forward_above_blocks(x, shape, prime, parts, levels);
    if (y != nullptr) {
        forward_above_blocks(y, shape, prime, parts, levels_of(y, shape, parts, kernel.min_length));
    }
    run_each(parts, [&](std::size_t t) {
        for (std::size_t k = t; k < levels.back().size(); k += parts) {
            const Node& node = levels.back()[k];
            const std::size_t at = static_cast<std::size_t>(node.x - x);
            kernel.convolve_block(node.x, y != nullptr ? y + at : nullptr, by != nullptr ? by + at : nullptr,
                                  node.n, node.j, fused_transform_length, tables);
        }
    });
    inverse_above_blocks(x, shape, prime, parts, levels);
}

// x = the operand's residues modulo the prime, and zeros, on `threads`.
void residues_on(double* x, const Pieces& operand, const Shape& shape, unsigned prime, unsigned threads)
{
    const TransformKernel& kernel = *transform_kernel();
    const PrimeTables& tables = transform_tables().prime[prime];
    const unsigned parts = parts_of(shape, threads);
    run_each(parts, [&](std::size_t t) {
        const auto [begin, end] = slice(shape.n, t, parts, kernel.min_length);
        const std::size_t count = std::clamp(operand.count, begin, end) - begin;
        kernel.to_residues(x + begin, count == 0 ? operand.words : operand.words + begin, count, end - begin,
                           tables);
    });
}

// The primes' transforms side by side from three threads, each on its share
// of them, below prime_groups_length; with fewer (a caller's 0 is one), or
// from that length, where side by side they take more memory than one after
// the other, one after another on all of them. Two groups on two threads
// took the same time in more memory (5x10^6 to 5x10^7).
unsigned prime_groups(const Shape& shape, unsigned threads)
{
    return threads >= transform_primes && shape.n < prime_groups_length ? transform_primes : 1;
}

unsigned group_share(const Shape& shape, unsigned threads, unsigned group)
{
    const unsigned groups = prime_groups(shape, threads);
    return std::max(1U, threads / groups + (group < threads % groups ? 1 : 0));
}

// The three primes' residues of a product, at residues + i n: a's
// transforms times b's, or the factor's kept ones, or a's own for a square
// (b and kept null), transformed back.
void residue_products(const Shape& shape, const Pieces& a, const Pieces* b, const double* kept,
                      double* residues, unsigned threads, bool side = false)
{
    const std::size_t n = shape.n;
    const unsigned groups = prime_groups(shape, threads);
    const Block<double> others(b != nullptr ? groups * n : 0, side);
    run_each(groups, [&](std::size_t group) {
        const unsigned share = group_share(shape, threads, static_cast<unsigned>(group));
        for (auto i = static_cast<unsigned>(group); i < transform_primes; i += groups) {
            double* x = residues + i * n;
            residues_on(x, a, shape, i, share);
            double* y = nullptr;
            if (kept == nullptr && b != nullptr) {
                y = others.get() + group * n;
                residues_on(y, *b, shape, i, share);
            }
            convolve_on(x, y, kept != nullptr ? kept + i * n : nullptr, shape, i, share);
        }
    });
}

// out[0, limbs) = the sum of the first `coefficients` coefficients from
// their residues, each shifted by its pieces' bits.
void finish(double* residues, const Shape& shape, std::size_t coefficients, mp_ptr out, std::size_t limbs,
            unsigned threads)
{
    const TransformKernel& kernel = *transform_kernel();
    const TransformTables& tables = transform_tables();
    TransformResidues digits{};
    for (unsigned i = 0; i < transform_primes; ++i) {
        digits.x[i] = residues + i * shape.n;
        // Garner's digits overwrite the residues they come from, point by point.
        // cppcheck-suppress invalidPointerCast
        digits.y[i] = reinterpret_cast<std::uint64_t*>(
            digits.x[i]); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
        digits.scale[i] =
            static_cast<double>(inverse_mod(shape.n % transform_prime[i].p, transform_prime[i].p));
    }
    // Garner's digits and their sum in slices side by side, each slice's
    // first coefficient at a whole limb and a whole vector (1024 of them
    // are both), then what each reaches past its end added to the next.
    constexpr std::size_t slice_unit = 1024;
    const std::size_t slices =
        std::clamp<std::size_t>(threads, 1, (coefficients + slice_unit - 1) / slice_unit);
    std::vector<Window> spills(slices);
    std::vector<std::size_t> stops(slices);
    run_each(slices, [&](std::size_t t) {
        const std::size_t whole = (coefficients + slice_unit - 1) / slice_unit * slice_unit;
        const bool last = t + 1 == slices;
        auto [begin, end] = slice(whole, t, slices, slice_unit);
        end = last ? coefficients : end;
        // kernel.min_length is a multiple of the vectors' width.
        const std::size_t unit = kernel.min_length;
        kernel.remainders(digits, begin, (end + unit - 1) / unit * unit, tables);
        spills[t] = add_coefficients(out, limbs, digits, begin, end, last, shape.bits);
        stops[t] = end * shape.bits / 64;
    });
    for (std::size_t t = 0; t + 1 < slices; ++t) {
        const std::size_t room = std::min<std::size_t>(4, limbs - stops[t]);
        mpn_add(out + stops[t], out + stops[t], static_cast<mp_size_t>(limbs - stops[t]), spills[t].data(),
                static_cast<mp_size_t>(room));
    }
}

std::size_t bytes_for(const Shape& shape, bool other, unsigned threads)
{
    const std::size_t arrays = transform_primes + (other ? prime_groups(shape, threads) : 0);
    return arrays * shape.n * sizeof(double);
}

} // namespace

struct KeptResidues {
    explicit KeptResidues(const Shape& s) : shape(s), residues(transform_primes * s.n) {}
    Shape shape;
    Block<double> residues;
};

unsigned transform_piece_bits(std::size_t limbs)
{
    unsigned bits = 64;
    while (2 * std::size_t{bits} + std::bit_width(pieces(limbs, bits) - 1) > transform_coefficient_bits) {
        --bits;
    }
    return bits;
}

std::size_t transform_length(std::size_t a_limbs, std::size_t b_limbs)
{
    return product_shape(a_limbs, b_limbs).n;
}

bool transform_fits(std::size_t a_limbs, std::size_t b_limbs)
{
    return transform_length(a_limbs, b_limbs) <= longest;
}

std::size_t transform_bytes(std::size_t a_limbs, std::size_t b_limbs, bool square, unsigned threads)
{
    return bytes_for(product_shape(a_limbs, b_limbs), !square, threads);
}

namespace {

// out[0, a_limbs + b_limbs) = a b at the shape's length, all its
// coefficients in it; its arrays `side` ones (transform/buffers.h).
void padded_multiply(mp_ptr out, mp_srcptr a, std::size_t a_limbs, mp_srcptr b, std::size_t b_limbs,
                     const Shape& shape, bool square, unsigned threads, bool side)
{
    const ScratchClaim claim(bytes_for(shape, !square, threads));
    const Pieces a_pieces(a, a_limbs, shape.bits, shape.n, threads, side);
    const Block<double> residues(transform_primes * shape.n, side);
    if (square) {
        residue_products(shape, a_pieces, nullptr, nullptr, residues.get(), threads, side);
        finish(residues.get(), shape, 2 * a_pieces.count - 1, out, 2 * a_limbs, threads);
        return;
    }
    const Pieces b_pieces(b, b_limbs, shape.bits, shape.n, threads, side);
    residue_products(shape, a_pieces, &b_pieces, nullptr, residues.get(), threads, side);
    finish(residues.get(), shape, a_pieces.count + b_pieces.count - 1, out, a_limbs + b_limbs, threads);
}

// A product too long by a little for a length is done at that length
// instead, cyclic: a b mod 2^M - 1 with M = n b, and a b mod 2^K, K whole
// limbs, from a small product of the operands' low limbs; the two give a b
// by Chinese remaindering, since M + K exceeds its bits. The padded length
// is up to half again as long.
struct Wrap {
    mp_bitcnt_t bits = 0;      // M; 0: the padded product
    std::size_t low_limbs = 0; // K / 64
};

// A transform's cost, in butterflies.
double transform_cost(std::size_t n)
{
    return static_cast<double>(n) * static_cast<double>(std::bit_width(n));
}

// The low product's cost, as a transform's: GMP's below the kernel's
// threshold is cheap beside it.
double low_product_cost(std::size_t limbs)
{
    return static_cast<long>(limbs) < transform_kernel()->threshold_limbs
               ? 0
               : transform_cost(product_shape(limbs, limbs).n);
}

Wrap wrap_for(std::size_t a_limbs, std::size_t b_limbs, const Shape& padded)
{
    const std::size_t product_bits = (a_limbs + b_limbs) * GMP_NUMB_BITS;
    // The longest length below the padded one.
    std::size_t shorter = 0;
    for (std::size_t n = least_length(); n < padded.n; n = next_length(n)) {
        shorter = n;
    }
    if (shorter == 0) {
        return {};
    }
    const mp_bitcnt_t bits = transform_cyclic_bits(shorter * cyclic_piece_bits(shorter));
    if (bits == 0 || bits >= product_bits) {
        return {};
    }
    // M + K > the product's bits, and K below either operand's bits, so
    // that both are below 2^M.
    const std::size_t low_limbs = (product_bits + 1 - bits + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS;
    if (low_limbs >= std::min(a_limbs, b_limbs) ||
        transform_cost(cyclic_shape(bits).n) + wrapped_low_product_share * low_product_cost(low_limbs) >=
            transform_cost(padded.n)) {
        return {};
    }
    return {bits, low_limbs};
}

// x[0, limbs) mod 2^bits - 1, in [0, 2^bits - 1), for x below 2^(bits + 192):
// x's bits from `bits` on added to those below.
void reduce_modulo(mp_ptr x, std::size_t limbs, mp_bitcnt_t bits)
{
    const std::size_t whole = bits / GMP_NUMB_BITS;
    const auto shift = static_cast<unsigned>(bits % GMP_NUMB_BITS);
    const std::size_t reduced = whole + (shift != 0 ? 1 : 0);
    for (;;) {
        std::array<mp_limb_t, 5> high{};
        const std::size_t high_limbs = limbs - whole;
        if (shift != 0) {
            mpn_rshift(high.data(), x + whole, static_cast<mp_size_t>(high_limbs), shift);
            x[whole] &= (mp_limb_t{1} << shift) - 1;
        } else {
            std::copy(x + whole, x + limbs, high.data());
        }
        std::fill(x + reduced, x + limbs, 0);
        if (mpn_zero_p(high.data(), static_cast<mp_size_t>(high_limbs)) != 0) {
            break;
        }
        mpn_add(x, x, static_cast<mp_size_t>(limbs), high.data(), static_cast<mp_size_t>(high_limbs));
    }
    // 2^bits - 1 itself is 0.
    bool all_ones = true;
    for (std::size_t i = reduced; i-- > 0 && all_ones;) {
        const mp_limb_t ones = i == whole ? (mp_limb_t{1} << shift) - 1 : ~mp_limb_t{0};
        all_ones = x[i] == ones;
    }
    if (all_ones) {
        std::fill(x, x + reduced, 0);
    }
}

// out[0, a_limbs + b_limbs) = a b by `wrap` (see Wrap).
void wrapped_multiply(mp_ptr out, mp_srcptr a, std::size_t a_limbs, mp_srcptr b, std::size_t b_limbs,
                      const Wrap& wrap, bool square, unsigned threads)
{
    const std::size_t limbs = a_limbs + b_limbs;
    const std::size_t k = wrap.low_limbs;
    const mp_bitcnt_t bits = wrap.bits;
    // r = a b mod 2^K, first, while the arrays kept from the product before
    // are still there for the cyclic one; its whole product in out, which
    // holds 2K limbs.
    const auto k_limbs = static_cast<mp_size_t>(k);
    if (transform_takes(static_cast<long>(k))) {
        padded_multiply(out, a, k, square ? a : b, k, product_shape(k, k), square, threads, true);
    } else if (square) {
        mpn_sqr(out, a, k_limbs);
    } else {
        mpn_mul_n(out, a, b, k_limbs);
    }
    const std::vector<mp_limb_t> r(out, out + k);
    // x = a b mod 2^M - 1, in [0, 2^M - 1), in out unless its unreduced
    // form is the longer.
    const std::size_t cyclic_limbs = transform_cyclic_limbs(bits);
    std::vector<mp_limb_t> longer(cyclic_limbs > limbs ? cyclic_limbs : 0);
    const mp_ptr x = longer.empty() ? out : longer.data();
    const std::size_t x_limbs = std::max(cyclic_limbs, limbs);
    transform_multiply_cyclic(x, a, a_limbs, b, b_limbs, bits, threads);
    std::fill(x + cyclic_limbs, x + x_limbs, 0);
    reduce_modulo(x, cyclic_limbs, bits);
    // d = x - r mod 2^M - 1, in [0, 2^M - 1).
    const std::size_t reduced = (bits + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS;
    const auto shift = static_cast<unsigned>(bits % GMP_NUMB_BITS);
    if (mpn_sub(x, x, static_cast<mp_size_t>(reduced), r.data(), k_limbs) != 0) {
        // x - r + 2^M - 1: the borrow is the 2^M taken from bits past M.
        mpn_sub_1(x, x, static_cast<mp_size_t>(reduced), 1);
        if (shift != 0) {
            x[reduced - 1] &= (mp_limb_t{1} << shift) - 1;
        }
    }
    // a b = r + 2^K y, y = d 2^-K mod 2^M - 1: d's limbs from K on, and its
    // low K bits moved up to bit M - K of y, M of a b. Past the product's
    // limbs they are 0.
    std::vector<mp_limb_t> moved(k + 1);
    if (shift != 0) {
        moved[k] = mpn_lshift(moved.data(), x, k_limbs, shift);
    } else {
        mpn_copyi(moved.data(), x, k_limbs);
    }
    mpn_copyi(x, r.data(), k_limbs);
    const std::size_t at = bits / GMP_NUMB_BITS;
    for (std::size_t i = 0; i <= k && at + i < limbs; ++i) {
        x[at + i] |= moved[i];
    }
    if (x != out) {
        mpn_copyi(out, x, static_cast<mp_size_t>(limbs));
    }
}

} // namespace

bool transform_wraps(std::size_t a_limbs, std::size_t b_limbs)
{
    return wrap_for(a_limbs, b_limbs, product_shape(a_limbs, b_limbs)).bits != 0;
}

void transform_multiply(mp_ptr out, mp_srcptr a, std::size_t a_limbs, mp_srcptr b, std::size_t b_limbs,
                        unsigned threads)
{
    const bool square = a == b && a_limbs == b_limbs;
    const Shape shape = product_shape(a_limbs, b_limbs);
    if (const Wrap wrap = wrap_for(a_limbs, b_limbs, shape); wrap.bits != 0) {
        wrapped_multiply(out, a, a_limbs, b, b_limbs, wrap, square, threads);
        return;
    }
    padded_multiply(out, a, a_limbs, b, b_limbs, shape, square, threads, false);
}

mp_bitcnt_t transform_cyclic_bits(mp_bitcnt_t at_least_bits)
{
    const std::size_t n = cyclic_length(at_least_bits);
    return n == 0 ? 0 : n * ((at_least_bits + n - 1) / n);
}

std::size_t transform_cyclic_limbs(mp_bitcnt_t bits)
{
    return (bits + 151) / GMP_NUMB_BITS + 2;
}

void transform_multiply_cyclic(mp_ptr out, mp_srcptr a, std::size_t a_limbs, mp_srcptr b, std::size_t b_limbs,
                               mp_bitcnt_t bits, unsigned threads)
{
    const Shape shape = cyclic_shape(bits);
    const bool square = a == b && a_limbs == b_limbs;
    const ScratchClaim claim(bytes_for(shape, !square, threads));
    const Pieces a_pieces(a, a_limbs, shape.bits, shape.n, threads);
    const Block<double> residues(transform_primes * shape.n);
    if (square) {
        residue_products(shape, a_pieces, nullptr, nullptr, residues.get(), threads);
    } else {
        const Pieces b_pieces(b, b_limbs, shape.bits, shape.n, threads);
        residue_products(shape, a_pieces, &b_pieces, nullptr, residues.get(), threads);
    }
    finish(residues.get(), shape, shape.n, out, transform_cyclic_limbs(bits), threads);
}

TransformFactor::TransformFactor(mp_srcptr factor, std::size_t factor_limbs, std::size_t other_limbs,
                                 mp_bitcnt_t cyclic_bits, unsigned threads)
    : factor_limbs_(factor_limbs), cyclic_bits_(cyclic_bits),
      kept_(std::make_unique<KeptResidues>(cyclic_bits != 0 ? cyclic_shape(cyclic_bits)
                                                            : product_shape(other_limbs, factor_limbs)))
{
    const Shape& shape = kept_->shape;
    const Pieces pieces_of(factor, factor_limbs, shape.bits, shape.n, threads);
    const unsigned groups = prime_groups(shape, threads);
    run_each(groups, [&](std::size_t group) {
        const unsigned share = group_share(shape, threads, static_cast<unsigned>(group));
        for (auto i = static_cast<unsigned>(group); i < transform_primes; i += groups) {
            double* x = kept_->residues.get() + i * shape.n;
            residues_on(x, pieces_of, shape, i, share);
            forward_on(x, shape, i, share);
        }
    });
}

TransformFactor::~TransformFactor() = default;

std::size_t TransformFactor::product_limbs(std::size_t a_limbs) const
{
    return cyclic_bits_ != 0 ? transform_cyclic_limbs(cyclic_bits_) : a_limbs + factor_limbs_;
}

void TransformFactor::multiply(mp_ptr out, mp_srcptr a, std::size_t a_limbs, unsigned threads) const
{
    const Shape& shape = kept_->shape;
    const ScratchClaim claim(bytes_for(shape, false, threads));
    const Pieces a_pieces(a, a_limbs, shape.bits, shape.n, threads);
    const Block<double> residues(transform_primes * shape.n);
    residue_products(shape, a_pieces, nullptr, kept_->residues.get(), residues.get(), threads);
    const std::size_t coefficients =
        cyclic_bits_ != 0 ? shape.n : a_pieces.count + pieces(factor_limbs_, shape.bits) - 1;
    finish(residues.get(), shape, coefficients, out, product_limbs(a_limbs), threads);
}
