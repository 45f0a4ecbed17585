#include "engine/transform/product.h"

#include "engine/allocation.h"
#include "engine/thread_pool.h"
#include "engine/transform/kernel.h"
#include "engine/transform/primes.h"
#include "engine/transform/tables.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// A block of the engine's memory (engine/allocation.h): on 2 MB pages when
// large, and out of memory ends the process as the numbers' do. A class, to
// give it back on every path.
template <class T> class Block {
public:
    explicit Block(std::size_t count) : data_(static_cast<T*>(guarded_malloc(count * sizeof(T)))) {}
    ~Block() { guarded_free(data_); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    T* get() const { return data_; }

private:
    T* data_;
};

std::size_t pieces(std::size_t limbs, unsigned bits)
{
    return (limbs * GMP_NUMB_BITS + bits - 1) / bits;
}

// The `count` pieces of `bits` bits of x, each in a word of its own.
void cut(std::uint64_t* words, mp_srcptr x, std::size_t limbs, unsigned bits, std::size_t count)
{
    const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    for (std::size_t k = 0; k < count; ++k) {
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

// A coefficient y0 + p0 y1 + p0 p1 y2, below 2^150, as three limbs.
std::array<std::uint64_t, 3> coefficient(std::uint64_t y0, std::uint64_t y1, std::uint64_t y2)
{
    static constexpr uint128 p0p1 = uint128{transform_prime[0].p} * transform_prime[1].p;
    const uint128 low =
        y0 + uint128{transform_prime[0].p} * y1 + uint128{static_cast<std::uint64_t>(p0p1)} * y2;
    const uint128 high = (low >> 64) + uint128{static_cast<std::uint64_t>(p0p1 >> 64)} * y2;
    return {static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(high),
            static_cast<std::uint64_t>(high >> 64)};
}

// out[0, limbs) = the sum of coefficient k times 2^(k bits), k below
// `count`: a window of four limbs gathers them and hands its lowest limb on
// once no coefficient to come reaches it.
void add_coefficients(mp_ptr out, std::size_t limbs, const TransformResidues& residues, std::size_t count,
                      unsigned bits)
{
    std::array<std::uint64_t, 4> window{};
    std::size_t base = 0; // out's limb at window[0]
    for (std::size_t k = 0; k < count; ++k) {
        const auto c = coefficient(residues.y[0][k], residues.y[1][k], residues.y[2][k]);
        const unsigned shift = k * bits - base * 64;
        std::array<std::uint64_t, 4> shifted{c[0], c[1], c[2], 0};
        if (shift != 0) {
            shifted = {c[0] << shift, (c[1] << shift) | (c[0] >> (64 - shift)),
                       (c[2] << shift) | (c[1] >> (64 - shift)), c[2] >> (64 - shift)};
        }
        uint128 carry = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            carry += uint128{window[i]} + shifted[i];
            window[i] = static_cast<std::uint64_t>(carry);
            carry >>= 64;
        }
        // The product is below 2^(64 limbs): the window never overflows.
        while ((k + 1) * bits >= (base + 1) * 64 && base < limbs) {
            out[base++] = window[0];
            window = {window[1], window[2], window[3], 0};
        }
    }
    for (std::size_t i = 0; base < limbs; ++i) {
        out[base++] = i < 4 ? window[i] : 0;
    }
}

} // namespace

unsigned transform_piece_bits(std::size_t limbs)
{
    unsigned bits = 64;
    while (2 * bits + std::bit_width(pieces(limbs, bits) - 1) > transform_coefficient_bits) {
        --bits;
    }
    return bits;
}

std::size_t transform_length(std::size_t a_limbs, std::size_t b_limbs)
{
    const unsigned bits = transform_piece_bits(std::min(a_limbs, b_limbs));
    const std::size_t coefficients = pieces(a_limbs, bits) + pieces(b_limbs, bits) - 1;
    const TransformKernel* kernel = transform_kernel();
    return std::max(std::bit_ceil(coefficients), kernel != nullptr ? kernel->min_length : 1);
}

bool transform_fits(std::size_t a_limbs, std::size_t b_limbs)
{
    return transform_length(a_limbs, b_limbs) <= (std::size_t{1} << transform_max_table_log_length);
}

void transform_multiply(mp_ptr out, mp_srcptr a, std::size_t a_limbs, mp_srcptr b, std::size_t b_limbs,
                        unsigned threads)
{
    const TransformKernel& kernel = *transform_kernel();
    const TransformTables& tables = transform_tables();
    const bool square = a == b && a_limbs == b_limbs;
    const unsigned bits = transform_piece_bits(std::min(a_limbs, b_limbs));
    const std::size_t a_pieces = pieces(a_limbs, bits);
    const std::size_t b_pieces = pieces(b_limbs, bits);
    const std::size_t n = transform_length(a_limbs, b_limbs);

    // Limbs are their own pieces of 64 bits.
    const Block<std::uint64_t> a_cut(bits == 64 ? 0 : a_pieces);
    const Block<std::uint64_t> b_cut(bits == 64 || square ? 0 : b_pieces);
    const std::uint64_t* a_words = a;
    const std::uint64_t* b_words = b;
    if (bits != 64) {
        cut(a_cut.get(), a, a_limbs, bits, a_pieces);
        a_words = a_cut.get();
        if (!square) {
            cut(b_cut.get(), b, b_limbs, bits, b_pieces);
            b_words = b_cut.get();
        }
    }

    // Each prime's transforms on a thread of their own, up to three.
    const unsigned tasks = std::clamp(threads, 1U, transform_primes);
    const Block<double> residues(transform_primes * n);
    const Block<double> others(square ? 0 : tasks * n);
    run_each(tasks, [&](std::size_t task) {
        for (std::size_t i = task; i < transform_primes; i += tasks) {
            const PrimeTables& prime = tables.prime[i];
            double* x = residues.get() + i * n;
            kernel.to_residues(x, a_words, a_pieces, n, prime);
            kernel.forward(x, n, prime);
            if (square) {
                kernel.pointwise(x, x, n, prime);
            } else {
                double* y = others.get() + task * n;
                kernel.to_residues(y, b_words, b_pieces, n, prime);
                kernel.forward(y, n, prime);
                kernel.pointwise(x, y, n, prime);
            }
            kernel.inverse(x, n, prime);
        }
    });

    TransformResidues digits{};
    for (unsigned i = 0; i < transform_primes; ++i) {
        digits.x[i] = residues.get() + i * n;
        // Garner's digits overwrite the residues they come from, point by point.
        digits.y[i] = reinterpret_cast<std::uint64_t*>(
            digits.x[i]); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
        digits.scale[i] = static_cast<double>(inverse_mod(n % transform_prime[i].p, transform_prime[i].p));
    }
    const std::size_t coefficients = a_pieces + b_pieces - 1;
    const std::size_t width = kernel.min_length; // a multiple of the vector width
    kernel.remainders(digits, 0, (coefficients + width - 1) / width * width, tables);
    add_coefficients(out, a_limbs + b_limbs, digits, coefficients, bits);
}
