// What a conversion to decimal costs, in the units of engine/base/work.h, step by
// step as the plan and the tree take them, from the same rules
// (engine/decimal/plan.h).
#pragma once

#include <cstddef>

// GMP's own conversion of a number of `limbs` limbs.
double gmp_decimal_work(double limbs);

// A split by 10^half_digits on a node of `budget` threads, the top one when
// `top`, in a conversion that takes `modular` remainders (modular_remainders).
double split_work(std::size_t half_digits, bool top, unsigned budget, bool modular);

// The power of level `l` (the square of the one below) and its reciprocal.
double level_work(std::size_t l, std::size_t half_digits, bool top);

// What the plan for numbers of `digits` digits and the conversion of one of
// them on `threads` threads cost together; they add about this much to the
// meter as they go.
double decimal_work(std::size_t digits, unsigned threads);
