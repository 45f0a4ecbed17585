// The scratch that the transform's products under way hold
// (engine/arithmetic/transform/product.h), process-wide, as the memory they take it
// from is: above a limit they run one after another.
#pragma once

#include <cstddef>

// Holds `bytes` of the budget while a product runs: waits, asleep, until
// the others leave room for it, though one alone always runs.
class ScratchClaim {
public:
    explicit ScratchClaim(std::size_t bytes);
    ScratchClaim(const ScratchClaim&) = delete;
    ScratchClaim& operator=(const ScratchClaim&) = delete;
    ~ScratchClaim();

private:
    std::size_t bytes_;
};

// From now on, products by the transform that together would take more than
// `bytes` of scratch run one after another: a multiplication waits, asleep,
// until the others leave it room, and one alone always runs. Side by side,
// the largest products of a computation would each take their scratch at
// once, and it is the peak of memory. No limit until this is called.
void limit_multiply_scratch(std::size_t bytes);
