// The transform's vector layer for AVX2 with FMA: four doubles a register.
// Included only by transform/kernel_avx2.cpp, which is compiled for it.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

struct Vector4 {
    using reg = __m256d;
    static constexpr unsigned width = 4;
    static constexpr unsigned log_width = 2;

    static reg load(const double* x) { return _mm256_loadu_pd(x); }
    static void store(double* x, reg v) { _mm256_storeu_pd(x, v); }
    static reg set(double v) { return _mm256_set1_pd(v); }
    static double first(reg v) { return _mm256_cvtsd_f64(v); }
    static reg add(reg a, reg b) { return _mm256_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm256_mul_pd(a, b); }
    // a b - c and c - a b, each rounded once.
    static reg mul_sub(reg a, reg b, reg c) { return _mm256_fmsub_pd(a, b, c); }
    static reg negated_mul_add(reg a, reg b, reg c) { return _mm256_fnmadd_pd(a, b, c); }
    static reg round(reg v) { return _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    // v + p where v < 0: the sign bit chooses.
    static reg add_where_negative(reg v, reg p) { return _mm256_blendv_pd(v, _mm256_add_pd(v, p), v); }

    // Integers below 2^52 and doubles: 2^52 + x has x for its mantissa.
    static __m256i magic() { return _mm256_set1_epi64x(0x4330000000000000); }
    static reg from_small_integers(__m256i x)
    {
        return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(x, magic())), _mm256_set1_pd(0x1p52));
    }
    // x integral in [0, 2^52).
    static void store_integers(std::uint64_t* out, reg x)
    {
        const __m256i bits = _mm256_castpd_si256(_mm256_add_pd(x, _mm256_set1_pd(0x1p52)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_xor_si256(bits, magic()));
    }
    // Four 64-bit words as their high and low 32 bits.
    static void load_halves(const std::uint64_t* words, reg& high, reg& low)
    {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
        high = from_small_integers(_mm256_srli_epi64(x, 32));
        low = from_small_integers(_mm256_and_si256(x, _mm256_set1_epi64x(0xffffffff)));
    }

    // v[i] lane j and v[j] lane i swap places.
    static void transpose(reg* v)
    {
        const reg t0 = _mm256_unpacklo_pd(v[0], v[1]);
        const reg t1 = _mm256_unpackhi_pd(v[0], v[1]);
        const reg t2 = _mm256_unpacklo_pd(v[2], v[3]);
        const reg t3 = _mm256_unpackhi_pd(v[2], v[3]);
        v[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        v[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        v[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        v[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
    }
};

} // namespace
