/*
 * Loads FLINT at run time and collects its functions in one table of pointers. flint() does the
 * load on its first call and gives null if the library or a needed symbol is missing;
 * loaded_flint() only reads what a successful load has published, so it never starts one.
 */
#include "engine/flint.h"

#include "engine/allocation.h"

#include <atomic>
#include <mutex>

#include <dlfcn.h>

namespace {

template <typename Function> bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(
        dlsym(library, name)); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    return function != nullptr;
}

// Set once FLINT is loaded and usable.
std::atomic<const Flint*> published{nullptr};

} // namespace

const Flint* flint()
{
    static std::once_flag loaded;
    static Flint functions{};
    static bool usable = false;
    // Runs once even when the load fails, so a failure is final. Concurrent callers wait here,
    // which is why `usable` can be a plain bool.
    std::call_once(loaded, [] {
        // FLINT_SONAME: the library's own name, found when the build was configured.
        void* library = dlopen(FLINT_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            return;
        }
        decltype(&__flint_set_memory_functions) set_memory_functions = nullptr;
        // The chain stops at the first missing name, leaving later pointers null; such a partial
        // table is never handed out.
        usable = resolve(library, "flint_mpn_mul_fft_main", functions.mul_fft_main) &&
                 resolve(library, "flint_set_num_threads", functions.set_num_threads) &&
                 resolve(library, "flint_get_num_threads", functions.get_num_threads) &&
                 resolve(library, "_flint_set_num_workers", functions.set_num_workers) &&
                 resolve(library, "fft_mulmod_2expp1", functions.mulmod_2expp1) &&
                 resolve(library, "_fft_mulmod_2expp1", functions.mulmod_2expp1_at_depth) &&
                 resolve(library, "fft_adjust_limbs", functions.adjust_limbs) &&
                 resolve(library, "fft_split_bits", functions.split_bits) &&
                 resolve(library, "fft_combine_bits", functions.combine_bits) &&
                 resolve(library, "fft_precache", functions.precache) &&
                 resolve(library, "fft_convolution_precache", functions.convolution_precache) &&
                 resolve(library, "fft_convolution", functions.convolution) &&
                 resolve(library, "__flint_set_memory_functions", set_memory_functions);
        if (usable) {
            // Set before the table is handed out, so no block is allocated by one allocator and
            // freed by another.
            set_memory_functions(guarded_malloc, guarded_calloc, guarded_realloc, guarded_free);
            published.store(&functions, std::memory_order_release);
        }
    });
    return usable ? &functions : nullptr;
}

// Null too while a load is still under way: it does not wait.
const Flint* loaded_flint()
{
    return published.load(std::memory_order_acquire);
}
