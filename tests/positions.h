// Positions chosen by the size of their terms.
#pragma once

#include <gmp.h>

#include <cmath>
#include <cstdint>

// The position whose term has about `limbs` limbs: F(n) has n log2(phi) bits.
inline std::int32_t position_of_limbs(double limbs)
{
    return static_cast<std::int32_t>(limbs * GMP_NUMB_BITS / std::log2((1 + std::sqrt(5.0)) / 2));
}
