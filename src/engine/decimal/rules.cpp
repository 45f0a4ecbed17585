/*
 * Measures digit counts in limbs against the tuning thresholds to choose how a conversion divides,
 * and halves a digit count until a piece fits the limit.
 */
#include "engine/decimal/rules.h"

#include "engine/base/tuning.h"

#include <gmp.h>

#include <cmath>

namespace {

// Limbs from which a conversion on `threads` threads is split.
long split_from_limbs(unsigned threads)
{
    return threads < 2 ? one_thread_decimal_threshold_limbs : parallel_decimal_threshold_limbs;
}

} // namespace

double limbs_of_digits(std::size_t digits)
{
    return static_cast<double>(digits) * std::log2(10.0) / GMP_NUMB_BITS + 1;
}

bool converted_by_gmp_alone(std::size_t digits, unsigned threads)
{
    // The estimate is never too low, so a count close to the threshold may answer false.
    return limbs_of_digits(digits) < static_cast<double>(split_from_limbs(threads));
}

bool converted_by_gmp_alone(long limbs, unsigned threads)
{
    return limbs < split_from_limbs(threads);
}

bool divides_by_reciprocal(std::size_t half_digits)
{
    return limbs_of_digits(half_digits) >= static_cast<double>(reciprocal_division_threshold_limbs);
}

bool modular_remainders(std::size_t top_half_digits)
{
    return limbs_of_digits(top_half_digits) >= static_cast<double>(modular_remainder_threshold_limbs);
}

bool divides_in_two_steps(std::size_t half_digits, bool top)
{
    // Half the digits is the level below, whose reciprocal the two steps square, so that level
    // must have one.
    return top && divides_by_reciprocal(half_digits / 2);
}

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
    // Rounds up, so the pieces cover every digit: 1001 digits at 3 levels give 126, and 8 pieces
    // hold 1008.
    return ((digits - 1) >> levels) + 1;
}
