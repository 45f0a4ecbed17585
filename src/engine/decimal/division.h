// One split of the conversion: the exact division of a node by its level's
// power, by GMP or by the plan's reciprocal, whose quotient is proven exact
// before it is given away.
#pragma once

#include "engine/decimal/plan.h"

#include <gmpxx.h>

#include <functional>
#include <memory>

using Node = std::shared_ptr<const mpz_class>;

// Splits the node 0 <= y < P^2 by the level's power P: gives the quotient to
// `give_high` as soon as it is known to be exact, and returns the remainder.
// `threads` serve until the quotient goes, `low_threads` after. The node is
// let go as soon as it has been read. Aborts, with a message, if a quotient
// taken as exact was not (the digits would be wrong).
mpz_class divide(Node node, const Level& by, unsigned threads, unsigned low_threads,
                 const std::function<void(Node)>& give_high);
