// The transform's products alone, against GMP's mpn_mul and mpn_sqr, for
// each kernel this CPU runs: medians of interleaved runs, as ratios.
// Usage: transform [threads [limbs ...]]   (default 1 thread; 10^4 to 10^7 limbs)
// SARVOLT_KERNEL=avx512|avx2 measures that kernel alone. The blocks come
// from the engine's region of 2 MB pages, as in the program.

#include "engine/arithmetic/transform/kernel.h"
#include "engine/arithmetic/transform/product.h"
#include "engine/memory/allocation.h"

#include <gmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Prices each kernel's product and square against GMP's at a list of sizes. Every run times both
// GMP routines and then each kernel on the same operands and output buffer, switching kernels
// through a setting the engine shares. Medians are taken only after all runs of a size, and the
// kernels' are printed divided by GMP's.
double seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

// Takes a copy, so sorting leaves the caller's samples in order. The list must not be empty. The
// run counts used here are odd, so the element at size / 2 is the true middle: index 15 of 31.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 1U;
    std::vector<std::size_t> sizes;
    for (int i = 2; i < argc; ++i) {
        sizes.push_back(static_cast<std::size_t>(std::strtod(argv[i], nullptr)));
    }
    if (sizes.empty()) {
        sizes = {10000, 30000, 100000, 300000, 1000000, 3000000, 10000000};
    }
    guard_memory([] { std::abort(); });
    const KernelChoice only = kernel_choice(std::getenv("SARVOLT_KERNEL"));
    std::vector<const TransformKernel*> kernels;
    for (const TransformKernel* kernel : runnable_kernels()) {
        // Here best drops nothing, so all runnable kernels are compared; another choice keeps the
        // kernels whose own name gives that choice.
        if (only == KernelChoice::best || kernel_choice(kernel->name) == only) {
            kernels.push_back(kernel);
        }
    }
    std::printf("%9s %7s %9s %9s", "limbs", "length", "mpn_mul", "mpn_sqr");
    for (const TransformKernel* kernel : kernels) {
        std::printf(" | %7s product   square", kernel->name);
    }
    std::printf("   (medians; %u threads for the kernels)\n", threads);
    for (const std::size_t limbs : sizes) {
        std::vector<mp_limb_t> a(limbs);
        std::vector<mp_limb_t> b(limbs);
        for (std::size_t i = 0; i < limbs; ++i) {
            // Unsigned products wrap modulo 2^64, which fills the limbs with varied bits that are
            // the same on each execution.
            a[i] = 0x9e3779b97f4a7c15ULL * (i + 1);
            b[i] = 0xc2b2ae3d27d4eb4fULL * (i + 7);
        }
        std::vector<mp_limb_t> out(2 * limbs);
        const auto n = static_cast<mp_size_t>(limbs);
        const int runs = limbs >= 3000000 ? 5 : limbs >= 300000 ? 11 : 31;
        std::vector<double> gmp_product;
        std::vector<double> gmp_square;
        std::vector<std::vector<double>> product(kernels.size());
        std::vector<std::vector<double>> square(kernels.size());
        for (int run = 0; run < runs; ++run) {
            gmp_product.push_back(seconds([&] { mpn_mul_n(out.data(), a.data(), b.data(), n); }));
            gmp_square.push_back(seconds([&] { mpn_sqr(out.data(), a.data(), n); }));
            for (std::size_t k = 0; k < kernels.size(); ++k) {
                // Must come before the two timed calls below, which take no kernel argument; the
                // switch itself stays outside the timing.
                set_transform_kernel(kernels[k]);
                product[k].push_back(seconds(
                    [&] { transform_multiply(out.data(), a.data(), limbs, b.data(), limbs, threads); }));
                square[k].push_back(seconds(
                    [&] { transform_multiply(out.data(), a.data(), limbs, a.data(), limbs, threads); }));
            }
        }
        const double mul = median(gmp_product);
        const double sqr = median(gmp_square);
        std::printf("%9zu %7zu %9.5f %9.5f", limbs, transform_length(limbs, limbs), mul, sqr);
        for (std::size_t k = 0; k < kernels.size(); ++k) {
            // Below 1 the kernel is faster: 0.002 s against GMP's 0.004 s prints 0.500. GMP's side
            // runs on one thread whatever the thread argument says.
            std::printf(" | %7s %7.3f  %7.3f", "", median(product[k]) / mul, median(square[k]) / sqr);
        }
        std::printf("\n");
    }
}
