// The transform's three primes and their arithmetic in integers, for the
// tables and the tests. Each p = 3 c 2^30 + 1 lies in (2^49, 2^50): below
// 2^50 a product of two residues is exact enough in doubles
// (engine/arithmetic/transform/kernel_body.h), above 2^49 its rounding error stays
// below p/4, and 3 2^30 | p - 1 gives roots of unity of every length
// 2^k and 3 2^k up to 2^30.
#pragma once

#include <array>
#include <cstdint>

struct TransformPrime {
    std::uint64_t p;
    std::uint64_t generator; // of the multiplicative group modulo p
    std::uint64_t root;      // generator^((p - 1) / 2^30), of order 2^30
};

inline constexpr unsigned transform_max_log_length = 30;
inline constexpr unsigned transform_primes = 3;
inline constexpr std::array<TransformPrime, transform_primes> transform_prime = {{
    {1125844072267777, 5, 732240669130505},
    {1125818302464001, 7, 973816599430137},
    {1125798975111169, 11, 580654771013886},
}};

// A coefficient of a product is below the three primes' product, which
// exceeds 2^149, when it is a sum of at most 2^k products of two b-bit
// pieces with 2b + k <= 149.
inline constexpr unsigned transform_coefficient_bits = 149;

// GCC's and clang's 128-bit integers, which -Wpedantic names an extension.
__extension__ using uint128 = unsigned __int128;

inline std::uint64_t multiply_mod(std::uint64_t a, std::uint64_t b, std::uint64_t p)
{
    return static_cast<std::uint64_t>(static_cast<uint128>(a) * b % p);
}

inline std::uint64_t power_mod(std::uint64_t base, std::uint64_t exponent, std::uint64_t p)
{
    std::uint64_t result = 1;
    for (base %= p; exponent != 0; exponent >>= 1) {
        if ((exponent & 1) != 0) {
            result = multiply_mod(result, base, p);
        }
        base = multiply_mod(base, base, p);
    }
    return result;
}

// a^-1 mod p, for p prime and a not a multiple of it.
inline std::uint64_t inverse_mod(std::uint64_t a, std::uint64_t p)
{
    return power_mod(a, p - 2, p);
}
