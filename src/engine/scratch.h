// The scratch that FLINT's products under way hold, process-wide, as the
// memory they take it from is: above a limit they run one after another.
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

// Sets the limit that claims together keep to; none until it is called.
void limit_scratch(std::size_t bytes);
