// The transform's kernels: one for each vector instruction set, chosen once
// from the CPU (or from SARVOLT_KERNEL), and none where GMP's own routines
// take the products. The choice is the one place that asks the CPU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PrimeTables;
struct TransformTables;

// The three residues' arrays, first as doubles in (-p, p) after the
// inverse transforms, then, in place, Garner's digits y0, y1, y2 as
// integers; scale[i] is n^-1 mod p_i.
struct TransformResidues {
    double* x[3];
    std::uint64_t* y[3];
    double scale[3];
};

// For a length n = 3m: x^n - 1 splits into x^m - 1, x^m - w and x^m - w^2
// for w a cube root of unity, and the last two become y^m - 1 for x = t y
// and x = t^2 y, t a root of order n (t^m = w): a step of radix 3 and a
// twist, then three transforms of length m. Per prime, as residues.
struct TransformThirds {
    double omega;         // w
    double theta;         // t
    double theta_inverse; // t^-1
};

// One kernel's functions; every length n is a power of two from min_length,
// or three times one (with `thirds`, else null); every array of n doubles.
struct TransformKernel {
    const char* name;
    std::size_t min_length;
    long threshold_limbs; // GMP's below it (engine/base/tuning.h)
    // out = the first `count` words (64-bit, whole) modulo p, then zeros.
    void (*to_residues)(double* out, const std::uint64_t* words, std::size_t count, std::size_t n,
                        const PrimeTables& prime);
    // The cyclic transform of length n in pieces, for any number of
    // threads (engine/arithmetic/transform/product.cpp): block j's own levels over
    // [begin, end) of its parts, its whole transform below them (depth
    // first, in place), and the step of radix 3 over [begin, end) of the
    // thirds; each range's ends multiples of min_length. The points come
    // out in an order of their own, which the inverse pieces, undone in
    // the reverse order, take; the inverse gives n times the input. The
    // inverse's blocks are convolve_block's.
    void (*forward_step)(double* x, std::size_t n, std::size_t j, std::size_t begin, std::size_t end,
                         const PrimeTables& prime);
    void (*forward_block)(double* x, std::size_t n, std::size_t j, const PrimeTables& prime);
    void (*forward_thirds)(double* x, std::size_t m, std::size_t begin, std::size_t end,
                           const PrimeTables& prime, const TransformThirds& thirds);
    void (*inverse_step)(double* x, std::size_t n, std::size_t j, std::size_t begin, std::size_t end,
                         const PrimeTables& prime);
    void (*inverse_thirds)(double* x, std::size_t m, std::size_t begin, std::size_t end,
                           const PrimeTables& prime, const TransformThirds& thirds);
    // Block j of n points of x, whose levels above are done: its forward
    // transform, times the points of `by` (already transformed), or of y
    // (whose levels above are done too) transformed beside it, or, both
    // null, its own; then its inverse. Depth first, and from `fused` points
    // down each block goes forward, is multiplied and comes back while it
    // is in the cache.
    void (*convolve_block)(double* x, double* y, const double* by, std::size_t n, std::size_t j,
                           std::size_t fused, const PrimeTables& prime);
    // Garner's digits for the points [begin, end), multiples of the width.
    void (*remainders)(const TransformResidues& residues, std::size_t begin, std::size_t end,
                       const TransformTables& tables);
};

// How many parts block n of a transform whose least block is `leaf` splits
// into: its two levels at once from 4 leaf, else one, and none for a leaf.
// Each file's own copy (static), the kernels' built for their instructions.
static constexpr unsigned transform_children(std::size_t n, std::size_t leaf)
{
    return n == leaf ? 0 : n >= 4 * leaf ? 4 : 2;
}

extern const TransformKernel avx2_kernel;
extern const TransformKernel avx512_kernel;

// What SARVOLT_KERNEL asks for, when set.
enum class KernelChoice { best, avx512, avx2, gmp, unknown };
KernelChoice kernel_choice(const char* setting);

// Whether this CPU (and its system) runs a kernel.
bool cpu_has_avx512();
bool cpu_has_avx2();

// The kernels this CPU runs, best first.
std::vector<const TransformKernel*> runnable_kernels();

// Sets the kernel from SARVOLT_KERNEL, or the best this CPU runs; call once,
// before any product. False, with nothing set, for a kernel this CPU lacks
// or a name that is none; `refused` then names it.
bool choose_transform_kernel(const char** refused);

// The kernel chosen, or null where GMP takes every product.
const TransformKernel* transform_kernel();

// Whether the transform takes a product whose smaller operand has
// `smaller_limbs` limbs: there is a kernel, and they reach its threshold.
bool transform_takes(long smaller_limbs);

// For tests and bench/tune: sets the kernel (null for GMP's), whatever was
// chosen; the CPU must have it.
void set_transform_kernel(const TransformKernel* kernel);
