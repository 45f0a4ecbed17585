// The one place that asks the CPU which kernel it runs.

#include "engine/arithmetic/transform/kernel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Set once at start, before threads; tests and bench/tune set it between products.
std::atomic<const TransformKernel*> chosen{nullptr};

} // namespace

// Unset and empty both mean the best kernel. Names match exactly, so "AVX2" is unknown, which
// choose_transform_kernel refuses instead of falling back.
KernelChoice kernel_choice(const char* setting)
{
    if (setting == nullptr || *setting == '\0') {
        return KernelChoice::best;
    }
    if (std::strcmp(setting, "avx512") == 0) {
        return KernelChoice::avx512;
    }
    if (std::strcmp(setting, "avx2") == 0) {
        return KernelChoice::avx2;
    }
    if (std::strcmp(setting, "gmp") == 0) {
        return KernelChoice::gmp;
    }
    return KernelChoice::unknown;
}

// __builtin_cpu_supports also asks whether the system saves the registers.
bool cpu_has_avx512()
{
    return static_cast<bool>(__builtin_cpu_supports("avx512f"));
}

// Both are needed: the kernel's modular product takes its exact low part from FMA, which AVX2
// alone does not bring.
bool cpu_has_avx2()
{
    return static_cast<bool>(__builtin_cpu_supports("avx2")) &&
           static_cast<bool>(__builtin_cpu_supports("fma"));
}

// The order matters, since choose_transform_kernel takes the front as the best; an empty list
// leaves the products to GMP.
std::vector<const TransformKernel*> runnable_kernels()
{
    std::vector<const TransformKernel*> kernels;
    if (cpu_has_avx512()) {
        kernels.push_back(&avx512_kernel);
    }
    if (cpu_has_avx2()) {
        kernels.push_back(&avx2_kernel);
    }
    return kernels;
}

bool choose_transform_kernel(const char** refused)
{
    const char* setting = std::getenv("SARVOLT_KERNEL"); // NOLINT(concurrency-mt-unsafe): before threads
    const TransformKernel* kernel = nullptr;
    bool available = true;
    switch (kernel_choice(setting)) {
    case KernelChoice::best:
        // With no runnable kernel the pointer stays null and the choice still succeeds, as for
        // "gmp".
        if (const auto kernels = runnable_kernels(); !kernels.empty()) {
            kernel = kernels.front();
        }
        break;
    case KernelChoice::avx512:
        kernel = &avx512_kernel;
        available = cpu_has_avx512();
        break;
    case KernelChoice::avx2:
        kernel = &avx2_kernel;
        available = cpu_has_avx2();
        break;
    case KernelChoice::gmp:
        break;
    // A null setting was mapped to best, so the name handed back through `refused` is never null.
    case KernelChoice::unknown:
        available = false;
        break;
    }
    if (!available) {
        *refused = setting;
        return false;
    }
    // Reached only by an accepted choice, so a refusal leaves the earlier kernel in place. Relaxed
    // order is enough: the pointer leads to a constant and publishes no other data.
    chosen.store(kernel, std::memory_order_relaxed);
    return true;
}

const TransformKernel* transform_kernel()
{
    return chosen.load(std::memory_order_relaxed);
}

bool transform_takes(long smaller_limbs)
{
    const TransformKernel* kernel = transform_kernel();
    // The null test comes first because the threshold is read through the pointer; a size equal to
    // the threshold already goes to the transform.
    return kernel != nullptr && smaller_limbs >= kernel->threshold_limbs;
}

void set_transform_kernel(const TransformKernel* kernel)
{
    chosen.store(kernel, std::memory_order_relaxed);
}
