// What a conversion to decimal costs, in the units of engine/base/work.h:
// its steps and their costs, made once for a count of digits and threads
// from the conversion's rules (decimal/rules.h), and read both by the meter's
// total and by the plan and the tree as they add each step's work, so that
// the two cannot drift apart.
#pragma once

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

// GMP's own conversion of a number of `limbs` limbs.
double gmp_decimal_work(double limbs);

// The steps of the conversion of numbers of `digits` digits split on
// `threads` threads, for those the tree splits (not converted_by_gmp_alone).
// A class: the table of the splits' costs, by the level and the threads of
// their nodes, as the tree shares them out.
class DecimalSteps {
public:
    DecimalSteps(std::size_t digits, unsigned threads);

    // Every step's: the plan's and the tree's.
    double total() const { return total_; }

    // Making level l's power and reciprocal (the plan's levels[l]).
    double level(std::size_t l) const { return levels_.at(l); }

    // One split of a node of `level` (1 for the pieces' parents) that has
    // `budget` threads; an internal error for a split the tree takes and
    // these steps do not hold.
    double split(std::size_t level, unsigned budget) const;

    // One piece's digits, written on a node of `budget` threads.
    double piece(unsigned budget) const;

private:
    unsigned threads_;
    double piece_work_; // on one thread
    std::vector<double> levels_;
    std::map<std::pair<std::size_t, unsigned>, double> splits_;
    double total_ = 0;
};
