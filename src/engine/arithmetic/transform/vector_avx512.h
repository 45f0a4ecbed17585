// The transform's vector layer for AVX-512F: eight doubles a register.
// Included only by transform/kernel_avx512.cpp, which is compiled for it.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

struct Vector8 {
    using reg = __m512d;
    static constexpr unsigned width = 8;
    static constexpr unsigned log_width = 3;

    static reg load(const double* x) { return _mm512_loadu_pd(x); }
    static void store(double* x, reg v) { _mm512_storeu_pd(x, v); }
    static reg set(double v) { return _mm512_set1_pd(v); }
    static double first(reg v) { return _mm512_cvtsd_f64(v); }
    static reg add(reg a, reg b) { return _mm512_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm512_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm512_mul_pd(a, b); }
    // a b - c and c - a b, each rounded once.
    static reg mul_sub(reg a, reg b, reg c) { return _mm512_fmsub_pd(a, b, c); }
    static reg negated_mul_add(reg a, reg b, reg c) { return _mm512_fnmadd_pd(a, b, c); }
    static reg round(reg v) { return _mm512_roundscale_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC); }
    static reg add_where_negative(reg v, reg p)
    {
        return _mm512_mask_add_pd(v, _mm512_cmp_pd_mask(v, _mm512_setzero_pd(), _CMP_LT_OQ), v, p);
    }

    // Integers below 2^52 and doubles: 2^52 + x has x for its mantissa.
    static __m512i magic() { return _mm512_set1_epi64(0x4330000000000000); }
    static reg from_small_integers(__m512i x)
    {
        return _mm512_sub_pd(_mm512_castsi512_pd(_mm512_or_si512(x, magic())), _mm512_set1_pd(0x1p52));
    }
    // x integral in [0, 2^52).
    static void store_integers(std::uint64_t* out, reg x)
    {
        const __m512i bits = _mm512_castpd_si512(_mm512_add_pd(x, _mm512_set1_pd(0x1p52)));
        _mm512_storeu_si512(out, _mm512_xor_si512(bits, magic()));
    }
    // Eight 64-bit words as their high and low 32 bits.
    static void load_halves(const std::uint64_t* words, reg& high, reg& low)
    {
        const __m512i x = _mm512_loadu_si512(words);
        high = from_small_integers(_mm512_srli_epi64(x, 32));
        low = from_small_integers(_mm512_and_si512(x, _mm512_set1_epi64(0xffffffff)));
    }

    // v[i] lane j and v[j] lane i swap places: pairs, then fours, then eights.
    static void transpose(reg* v)
    {
        reg t[8];
        for (int i = 0; i < 8; i += 2) {
            t[i] = _mm512_unpacklo_pd(v[i], v[i + 1]);     // a0 b0 a2 b2 a4 b4 a6 b6
            t[i + 1] = _mm512_unpackhi_pd(v[i], v[i + 1]); // a1 b1 a3 b3 a5 b5 a7 b7
        }
        const __m512i low_pairs = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
        const __m512i high_pairs = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
        reg u[8];
        for (int i = 0; i < 8; i += 4) {
            u[i] = _mm512_permutex2var_pd(t[i], low_pairs, t[i + 2]);          // a0 b0 c0 d0 a4 b4 c4 d4
            u[i + 1] = _mm512_permutex2var_pd(t[i + 1], low_pairs, t[i + 3]);  // a1 .. d1 a5 .. d5
            u[i + 2] = _mm512_permutex2var_pd(t[i], high_pairs, t[i + 2]);     // a2 .. d2 a6 .. d6
            u[i + 3] = _mm512_permutex2var_pd(t[i + 1], high_pairs, t[i + 3]); // a3 .. d3 a7 .. d7
        }
        for (int i = 0; i < 4; ++i) {
            v[i] = _mm512_shuffle_f64x2(u[i], u[i + 4], 0x44);     // element i of all eight
            v[i + 4] = _mm512_shuffle_f64x2(u[i], u[i + 4], 0xee); // element i + 4
        }
    }
};

} // namespace
