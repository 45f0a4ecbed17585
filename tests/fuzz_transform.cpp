// libFuzzer target for the transform's products: operand sizes, limbs and
// the kernel from the input, every product equal to GMP's mpn_mul, plain,
// squared and modulo 2^M - 1.

#include "engine/arithmetic/transform/kernel.h"
#include "engine/arithmetic/transform/product.h"

#include <gmp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Limbs from the input's bytes, repeated and varied past its end, with runs
// of all ones and zeros where a byte asks for them: the coefficients'
// extremes.
std::vector<mp_limb_t> limbs_from(const std::uint8_t* data, std::size_t size, std::size_t count,
                                  unsigned salt)
{
    std::vector<mp_limb_t> x(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = size == 0 ? 0 : data[(i * 8 + salt) % size];
        const mp_limb_t mixed =
            (mp_limb_t{byte} * 0x9e3779b97f4a7c15ULL) ^ (i * 0xc2b2ae3d27d4eb4fULL + salt);
        x[i] = byte >= 0xf0 ? ~mp_limb_t{0} : byte < 0x10 ? 0 : mixed;
    }
    x.back() |= 1; // exactly `count` limbs; the top may be small
    return x;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5) {
        return 0;
    }
    static const std::vector<const TransformKernel*> kernels = runnable_kernels();
    if (kernels.empty()) {
        return 0;
    }
    set_transform_kernel(kernels[data[0] % kernels.size()]);
    const std::size_t a_limbs = 1 + (std::size_t{data[1]} << 4 | data[2] >> 4) % 3000;
    const std::size_t b_limbs = 1 + (std::size_t{data[3]} << 4 | data[2] & 15) % 3000;
    const unsigned threads = 1 + data[4] % 4;
    const auto a = limbs_from(data + 5, size - 5, a_limbs, 1);
    const auto b = limbs_from(data + 5, size - 5, b_limbs, 2);
    const auto& larger = a_limbs >= b_limbs ? a : b;
    const auto& smaller = a_limbs >= b_limbs ? b : a;

    std::vector<mp_limb_t> expected(a_limbs + b_limbs);
    mpn_mul(expected.data(), larger.data(), static_cast<mp_size_t>(larger.size()), smaller.data(),
            static_cast<mp_size_t>(smaller.size()));
    std::vector<mp_limb_t> product(a_limbs + b_limbs);
    transform_multiply(product.data(), a.data(), a_limbs, b.data(), b_limbs, threads);
    if (product != expected) {
        std::abort();
    }
    std::vector<mp_limb_t> square(2 * a_limbs);
    std::vector<mp_limb_t> expected_square(2 * a_limbs);
    mpn_sqr(expected_square.data(), a.data(), static_cast<mp_size_t>(a_limbs));
    transform_multiply(square.data(), a.data(), a_limbs, a.data(), a_limbs, threads);
    if (square != expected_square) {
        std::abort();
    }

    // Modulo 2^M - 1 for an M past both: the product's own limbs, wrapped.
    const mp_bitcnt_t bits = transform_cyclic_bits(mp_bitcnt_t{64} * std::max(a_limbs, b_limbs) + 1);
    std::vector<mp_limb_t> cyclic(transform_cyclic_limbs(bits));
    transform_multiply_cyclic(cyclic.data(), a.data(), a_limbs, b.data(), b_limbs, bits, threads);
    mpz_t got;
    mpz_t want;
    mpz_t modulus;
    mpz_inits(got, want, modulus, nullptr);
    mpz_import(got, cyclic.size(), -1, sizeof(mp_limb_t), 0, 0, cyclic.data());
    mpz_import(want, expected.size(), -1, sizeof(mp_limb_t), 0, 0, expected.data());
    mpz_setbit(modulus, bits);
    mpz_sub_ui(modulus, modulus, 1);
    mpz_mod(got, got, modulus);
    mpz_mod(want, want, modulus);
    const bool same = mpz_cmp(got, want) == 0;
    mpz_clears(got, want, modulus, nullptr);
    if (!same) {
        std::abort();
    }
    return 0;
}
