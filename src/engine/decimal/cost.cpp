#include "engine/decimal/cost.h"

#include "engine/arithmetic/transform/kernel.h"
#include "engine/base/tuning.h"
#include "engine/base/work.h"
#include "engine/decimal/rules.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace {

using Known = std::map<std::pair<std::size_t, unsigned>, double>;

// The work of a node of `level` and all below it, with `budget` threads, as
// the tree does it; memoized, for the budgets repeat.
double node_work(std::size_t level, bool top, unsigned budget, std::size_t piece_digits, unsigned threads,
                 bool modular, Known& known)
{
    if (level == 0) {
        return parallel_work(gmp_decimal_work(limbs_of_digits(piece_digits)), budget, threads);
    }
    const auto key = std::make_pair(level, budget);
    if (const auto found = known.find(key); found != known.end()) {
        return found->second;
    }
    const SplitThreads halves = split_threads(budget);
    const double work =
        parallel_work(split_work(piece_digits << (level - 1), top, budget, modular), budget, threads) +
        node_work(level - 1, false, halves.high, piece_digits, threads, modular, known) +
        node_work(level - 1, false, halves.low, piece_digits, threads, modular, known);
    known.emplace(key, work);
    return work;
}

} // namespace

double gmp_decimal_work(double limbs)
{
    const double doublings = std::max(0.0, std::log2(limbs / gmp_decimal_base_limbs));
    return (gmp_decimal_share + gmp_decimal_share_per_doubling * doublings) * multiply_work(limbs);
}

double split_work(std::size_t half_digits, bool top, unsigned budget, bool modular)
{
    double share = gmp_division_share;
    if (divides_in_two_steps(half_digits, top)) {
        share = two_step_division_share;
    } else if (divides_by_reciprocal(half_digits)) {
        share = remainder_modulo(modular, split_threads(budget).low) ? modular_remainder_division_share
                                                                     : reciprocal_division_share;
        if (keeps_transforms(top, budget) &&
            transform_takes(static_cast<long>(limbs_of_digits(half_digits)))) {
            share *= kept_transform_share;
        }
    }
    return share * multiply_work(limbs_of_digits(half_digits));
}

double level_work(std::size_t l, std::size_t half_digits, bool top)
{
    const double below = multiply_work(limbs_of_digits(half_digits / 2));
    double work = l > 0 ? squaring_share * below : 0;
    if (divides_in_two_steps(half_digits, top)) {
        work += squaring_share * below;
    } else if (divides_by_reciprocal(half_digits)) {
        const bool from_below = l > 0 && divides_by_reciprocal(half_digits / 2);
        work +=
            (from_below ? newton_share : gmp_division_share) * multiply_work(limbs_of_digits(half_digits));
    }
    return work;
}

double decimal_work(std::size_t digits, unsigned threads)
{
    if (converted_by_gmp_alone(digits, threads)) {
        return gmp_decimal_work(limbs_of_digits(digits));
    }
    const std::size_t levels = levels_for(digits);
    const std::size_t piece_digits = piece_digits_for(digits, levels);
    double work = 0;
    for (std::size_t l = 0; l < levels; ++l) {
        work += parallel_work(level_work(l, piece_digits << l, l + 1 == levels), threads, threads);
    }
    Known known;
    const bool modular = modular_remainders(piece_digits << (levels - 1));
    return work + node_work(levels, true, threads, piece_digits, threads, modular, known);
}
