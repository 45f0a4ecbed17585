// The process's mpn_mul_n (see engine/squares.h). GMP itself calls it too,
// through the same symbol; with distinct operands it only passes them on.

#include "engine/squares.h"

#include <gmp.h>

#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>

namespace {

using ProductFunction = void (*)(mp_ptr, mp_srcptr, mp_srcptr, mp_size_t);

// GMP's own mpn_mul_n: the next definition after ours. Looked up once, and
// first by flint_squares_by_sqr, as start_engine asks: dlsym waits while
// another thread loads a library, as the engine loads FLINT beside its
// first products.
ProductFunction gmp_product()
{
    static const ProductFunction function = [] {
        // dlsym gives functions as void*.
        const auto found =
            reinterpret_cast<ProductFunction>( // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
                dlsym(RTLD_NEXT, "__gmpn_mul_n"));
        if (found == nullptr) {
            std::fputs("multiplication: GMP's mpn_mul_n was not found\n", stderr);
            std::abort();
        }
        return found;
    }();
    return function;
}

} // namespace

// gmp.h names it __gmpn_mul_n, with C linkage.
void mpn_mul_n(mp_ptr rp, mp_srcptr up, mp_srcptr vp, mp_size_t n)
{
    if (up == vp) {
        mpn_sqr(rp, up, n);
        return;
    }
    gmp_product()(rp, up, vp, n);
}

bool flint_squares_by_sqr()
{
    static const bool reached = [] {
        gmp_product(); // looked up now, with the rest
        // What the process's calls, FLINT's among them, are bound to.
        return dlsym(RTLD_DEFAULT, "__gmpn_mul_n") ==
               reinterpret_cast<void*>(&mpn_mul_n); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    }();
    return reached;
}
