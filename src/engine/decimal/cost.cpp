#include "engine/decimal/cost.h"

#include "engine/arithmetic/transform/kernel.h"
#include "engine/base/faults.h"
#include "engine/base/tuning.h"
#include "engine/base/work.h"
#include "engine/decimal/rules.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace {

// A split by 10^half_digits on a node of `budget` threads, the top one when
// `top`, in a conversion that takes `modular` remainders (modular_remainders).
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

// The power of level `l` (the square of the one below) and its reciprocal.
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

} // namespace

double gmp_decimal_work(double limbs)
{
    const double doublings = std::max(0.0, std::log2(limbs / gmp_decimal_base_limbs));
    return (gmp_decimal_share + gmp_decimal_share_per_doubling * doublings) * multiply_work(limbs);
}

DecimalSteps::DecimalSteps(std::size_t digits, unsigned threads)
    : threads_(threads), levels_(levels_for(digits))
{
    const std::size_t piece_digits = piece_digits_for(digits, levels_.size());
    const std::size_t top = levels_.size();
    for (std::size_t l = 0; l < top; ++l) {
        levels_[l] = parallel_work(level_work(l, piece_digits << l, l + 1 == top), threads, threads);
        total_ += levels_[l];
    }
    piece_work_ = gmp_decimal_work(limbs_of_digits(piece_digits));
    const bool modular = top > 0 && modular_remainders(piece_digits << (top - 1));
    // The tree from the root down: each node's split, then its halves with
    // the threads split_threads gives them. Nodes of one level and budget
    // cost the same, so each pair is counted once and weighed by its count.
    std::map<std::pair<std::size_t, unsigned>, double> nodes{{{top, threads}, 1.0}};
    for (std::size_t height = top; height > 0; --height) {
        std::map<std::pair<std::size_t, unsigned>, double> below;
        for (const auto& [key, count] : nodes) {
            const unsigned budget = key.second;
            const double work = parallel_work(
                split_work(piece_digits << (height - 1), height == top, budget, modular), budget, threads);
            splits_.emplace(key, work);
            total_ += count * work;
            const SplitThreads halves = split_threads(budget);
            below[{height - 1, halves.high}] += count;
            below[{height - 1, halves.low}] += count;
        }
        nodes = std::move(below);
    }
    for (const auto& [key, count] : nodes) {
        total_ += count * piece(key.second);
    }
}

double DecimalSteps::split(std::size_t level, unsigned budget) const
{
    const auto found = splits_.find({level, budget});
    if (found == splits_.end()) {
        internal_error("a split of the conversion that its steps do not hold");
    }
    return found->second;
}

double DecimalSteps::piece(unsigned budget) const
{
    return parallel_work(piece_work_, budget, threads_);
}
