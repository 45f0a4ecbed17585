// The process's mpn_mul_n (see engine/squares.h). GMP itself calls it too,
// through the same symbol; with distinct operands it only passes them on.

#include "engine/squares.h"

#include <gmp.h>

#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>

namespace {

using ProductFunction = void (*)(mp_ptr, mp_srcptr, mp_srcptr, mp_size_t);

struct Routing {
    ProductFunction gmp_product; // GMP's own: the next definition after ours
    bool reached;                // whether the process's calls come here
};

// Looked up once. dlsym waits while another thread loads a library, as the
// engine loads FLINT beside its first products: start_engine asks first.
const Routing& routing()
{
    static const Routing found = [] {
        // dlsym gives functions as void*.
        const auto gmp_product =
            reinterpret_cast<ProductFunction>( // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
                dlsym(RTLD_NEXT, "__gmpn_mul_n"));
        if (gmp_product == nullptr) {
            std::fputs("multiplication: GMP's mpn_mul_n was not found\n", stderr);
            std::abort();
        }
        const bool reached =
            dlsym(RTLD_DEFAULT, "__gmpn_mul_n") ==
            reinterpret_cast<void*>(&mpn_mul_n); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
        return Routing{gmp_product, reached};
    }();
    return found;
}

} // namespace

// gmp.h names it __gmpn_mul_n, with C linkage.
void mpn_mul_n(mp_ptr rp, mp_srcptr up, mp_srcptr vp, mp_size_t n)
{
    if (up == vp) {
        mpn_sqr(rp, up, n);
        return;
    }
    routing().gmp_product(rp, up, vp, n);
}

bool flint_squares_by_sqr()
{
    return routing().reached;
}
