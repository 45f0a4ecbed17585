// The tables, made once in integers: the twiddles of every prime by powers
// of its root, in the bit-reversed order the transform reads them.

#include "engine/arithmetic/transform/tables.h"

#include "engine/arithmetic/transform/primes.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace {

// The low `bits` bits of j in reverse, taken from the lowest up; higher bits of j are dropped.
// With 4 bits, 3 = 0011 gives 1100 = 12.
std::uint64_t reverse_bits(std::uint64_t j, unsigned bits)
{
    std::uint64_t reversed = 0;
    for (unsigned i = 0; i < bits; ++i, j >>= 1) {
        reversed = (reversed << 1) | (j & 1);
    }
    return reversed;
}

// T(j) of the header, and its inverse.
std::uint64_t twiddle(std::uint64_t j, const TransformPrime& prime)
{
    // j = 0 gives 1; j = 1 reverses to 2^28, and the root of order 2^30 to that power has order 4.
    return power_mod(prime.root, reverse_bits(j, transform_max_log_length - 1), prime.p);
}

// Level d starts at row 2^d - 1, as the levels before it take 1 + 2 + 4 ... rows. For width 4, d =
// 1, s = 1 and t = 2, T(5) goes to index (1 + 1) 4 + 2 = 10 of 12.
void fill_lanes(double* lanes, double* inverse, unsigned width, const TransformPrime& prime)
{
    for (unsigned d = 0; (1U << d) < width; ++d) {
        for (unsigned s = 0; s < (1U << d); ++s) {
            for (unsigned t = 0; t < width; ++t) {
                const std::uint64_t w = twiddle((std::uint64_t{t} << d) + s, prime);
                const std::size_t at = ((std::size_t{1} << d) - 1 + s) * width + t;
                lanes[at] = static_cast<double>(w);
                inverse[at] = static_cast<double>(inverse_mod(w, prime.p));
            }
        }
    }
}

// Powers of a root r: out[e] = r^(e * step) for e below twiddle_table_size.
void powers(std::uint64_t* out, std::uint64_t r, std::uint64_t step, std::uint64_t p)
{
    const std::uint64_t factor = power_mod(r, step, p);
    out[0] = 1;
    for (std::size_t e = 1; e < twiddle_table_size; ++e) {
        // Each power comes from the one before by an exact modular product, so no rounding builds
        // up along the table.
        out[e] = multiply_mod(out[e - 1], factor, p);
    }
}

void fill(PrimeTables& tables, const TransformPrime& prime)
{
    tables.p = static_cast<double>(prime.p);
    tables.p_inverse = 1.0 / tables.p;
    // For j below 2^13, bitrev(j) over 29 bits is bitrev(j) over 13 bits
    // times 2^16, and bitrev(j 2^13) that times 2^3.
    const unsigned shift = transform_max_log_length - 1 - twiddle_table_bits;
    const std::uint64_t root_inverse = inverse_mod(prime.root, prime.p);
    // One scratch array serves the four tables in turn; powers() overwrites all of it each time.
    auto power = std::make_unique<std::uint64_t[]>(twiddle_table_size);
    const struct {
        double* table;
        std::uint64_t root;
        std::uint64_t step;
    } parts[] = {{tables.small, prime.root, std::uint64_t{1} << shift},
                 {tables.large, prime.root, std::uint64_t{1} << (shift - twiddle_table_bits)},
                 {tables.small_inverse, root_inverse, std::uint64_t{1} << shift},
                 {tables.large_inverse, root_inverse, std::uint64_t{1} << (shift - twiddle_table_bits)}};
    for (const auto& part : parts) {
        powers(power.get(), part.root, part.step, prime.p);
        for (std::size_t j = 0; j < twiddle_table_size; ++j) {
            // The powers lie in the order of their exponents and are read at the reversed index:
            // small[1] is power[4096], the root to 4096 * 2^16 = 2^28, which is T(1). Residues
            // below 2^50 convert to double exactly.
            part.table[j] = static_cast<double>(power[reverse_bits(j, twiddle_table_bits)]);
        }
    }
    fill_lanes(tables.lanes4, tables.lanes4_inverse, 4, prime);
    fill_lanes(tables.lanes8, tables.lanes8_inverse, 8, prime);
}

std::unique_ptr<TransformTables> make_tables()
{
    // On the heap: the twiddles alone take 256 KiB for each prime.
    auto tables = std::make_unique<TransformTables>();
    for (unsigned i = 0; i < transform_primes; ++i) {
        fill(tables->prime[i], transform_prime[i]);
    }
    const std::uint64_t p0 = transform_prime[0].p;
    const std::uint64_t p1 = transform_prime[1].p;
    const std::uint64_t p2 = transform_prime[2].p;
    tables->p0_inverse_mod_p1 = static_cast<double>(inverse_mod(p0 % p1, p1));
    tables->p0_mod_p2 = static_cast<double>(p0 % p2);
    // The factors are reduced modulo p2 first and multiplied modulo it, since p0 p1 itself can
    // pass 64 bits.
    tables->p0p1_inverse_mod_p2 = static_cast<double>(inverse_mod(multiply_mod(p0 % p2, p1 % p2, p2), p2));
    return tables;
}

} // namespace

const TransformTables& transform_tables()
{
    // The language runs this initialization once; threads that arrive meanwhile wait for it, and
    // later calls only read.
    static const std::unique_ptr<TransformTables> tables = make_tables();
    return *tables;
}
