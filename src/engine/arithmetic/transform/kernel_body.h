// The transform written once over a vector layer V (engine/arithmetic/transform/vector_*.h),
// for a kernel's own source file to include after its layer. Residues are
// doubles; every value stored lies in (-p, p).
//
// Products modulo p < 2^50 in doubles: h = a b rounded and l = a b - h
// exactly (by FMA); q = round(h / p) is within 3/4 of h / p, so h - q p is
// exact and below 3p/4, and |l| <= 2^46 < p/4 for p > 2^49: the residue
// h - q p + l lies in (-p, p) for |a|, |b| < p. A sum of two such values is
// brought back by the same rounded quotient, to within p/2 + 1.
//
// Nothing here may have external linkage: this code is compiled for
// instructions other CPUs lack, and a copy the linker chose for the rest of
// the program would run there too.
#pragma once

#include "engine/arithmetic/transform/kernel.h"
#include "engine/arithmetic/transform/tables.h"

#include <cstddef>
#include <cstdint>

namespace {

template <class V> struct Transform {
    using reg = typename V::reg;
    static constexpr std::size_t width = V::width;
    static constexpr std::size_t leaf = width * width;

    const PrimeTables& tables;
    reg p = V::set(tables.p);
    reg p_inverse = V::set(tables.p_inverse);

    explicit Transform(const PrimeTables& t) : tables(t) {}

    reg multiply(reg a, reg b) const
    {
        const reg high = V::mul(a, b);
        const reg low = V::mul_sub(a, b, high);
        const reg quotient = V::round(V::mul(high, p_inverse));
        return V::add(V::negated_mul_add(quotient, p, high), low);
    }
    // For |x| < 2^52: the quotient is small, so q p and x - q p are exact.
    reg reduce(reg x) const { return V::negated_mul_add(V::round(V::mul(x, p_inverse)), p, x); }

    // T(j) and T(j)^-1 of transform/tables.h.
    double twiddle(std::size_t j, const double* small, const double* large) const
    {
        if (j < twiddle_table_size) {
            return small[j];
        }
        return V::first(
            multiply(V::set(small[j & (twiddle_table_size - 1)]), V::set(large[j >> twiddle_table_bits])));
    }
    double forward_twiddle(std::size_t j) const { return twiddle(j, tables.small, tables.large); }
    double inverse_twiddle(std::size_t j) const
    {
        return twiddle(j, tables.small_inverse, tables.large_inverse);
    }
    const double* lanes(bool inverse) const
    {
        if constexpr (width == 8) {
            return inverse ? tables.lanes8_inverse : tables.lanes8;
        } else {
            return inverse ? tables.lanes4_inverse : tables.lanes4;
        }
    }

    // (a, b) -> (a + w b, a - w b) over `half` coefficients each side.
    void forward_level(double* x, std::size_t half, double w, std::size_t begin, std::size_t end) const
    {
        const reg c = V::set(w);
        for (std::size_t i = begin; i < end; i += width) {
            const reg a = V::load(x + i);
            const reg b = multiply(V::load(x + half + i), c);
            V::store(x + i, reduce(V::add(a, b)));
            V::store(x + half + i, reduce(V::sub(a, b)));
        }
    }

    // Two levels in one pass over memory: block j of 4q, then its halves
    // 2j and 2j + 1. The first level's sums are left unreduced, in
    // (-2p, 2p): a product by such a value is within 5p/4 (|h - q p| <= p,
    // |l| <= 2^47), and the sums of the second level within 13p/4, which
    // its reductions take.
    void forward_two_levels(double* x, std::size_t q, std::size_t j, std::size_t begin, std::size_t end) const
    {
        const reg w = V::set(forward_twiddle(j));
        const reg w0 = V::set(forward_twiddle(2 * j));
        const reg w1 = V::set(forward_twiddle(2 * j + 1));
        for (std::size_t i = begin; i < end; i += width) {
            const reg x0 = V::load(x + i);
            const reg x1 = V::load(x + q + i);
            const reg x2 = multiply(V::load(x + 2 * q + i), w);
            const reg x3 = multiply(V::load(x + 3 * q + i), w);
            const reg y0 = V::add(x0, x2);
            const reg y2 = V::sub(x0, x2);
            const reg y1 = multiply(V::add(x1, x3), w0);
            const reg y3 = multiply(V::sub(x1, x3), w1);
            V::store(x + i, reduce(V::add(y0, y1)));
            V::store(x + q + i, reduce(V::sub(y0, y1)));
            V::store(x + 2 * q + i, reduce(V::add(y2, y3)));
            V::store(x + 3 * q + i, reduce(V::sub(y2, y3)));
        }
    }

    // (a, b) -> (a + w b, a - w b) on registers.
    void butterfly(reg& a, reg& b, reg w) const
    {
        const reg t = multiply(b, w);
        b = reduce(V::sub(a, t));
        a = reduce(V::add(a, t));
    }
    // The same, for a and b in (-2p, 2p), into (-7p/4, 7p/4) unreduced: a
    // reduced is within p/2, and w b within 5p/4. One reduction where the
    // butterfly takes two, for the leaf's levels but its last.
    void lazy_butterfly(reg& a, reg& b, reg w) const
    {
        const reg t = multiply(b, w);
        const reg r = reduce(a);
        b = V::sub(r, t);
        a = V::add(r, t);
    }

    // The levels of one block of width^2 coefficients, block j of its
    // level, on registers: down to blocks of `width` with one twiddle each,
    // then the blocks transposed, lane t holding block t, for the last
    // log2(width) levels, and left so: the order of the points is the
    // inverse's to undo.
    void forward_leaf(double* x, std::size_t j) const
    {
        reg v[width];
        for (std::size_t t = 0; t < width; ++t) {
            v[t] = V::load(x + t * width);
        }
        for (std::size_t m = width, blocks = 1; m > 1; m /= 2, blocks *= 2) {
            for (std::size_t k = 0; k < blocks; ++k) {
                const reg w = V::set(forward_twiddle(j * blocks + k));
                for (std::size_t i = k * m; i < k * m + m / 2; ++i) {
                    lazy_butterfly(v[i], v[i + m / 2], w);
                }
            }
        }
        V::transpose(v);
        const double* constants = lanes(false);
        for (unsigned d = 0; d < V::log_width; ++d) {
            const reg base = V::set(forward_twiddle((j * width) << d));
            const std::size_t half = width >> (d + 1);
            for (std::size_t s = 0; s < (std::size_t{1} << d); ++s) {
                const reg w = multiply(V::load(constants + ((std::size_t{1} << d) - 1 + s) * width), base);
                for (std::size_t e = s * 2 * half; e < s * 2 * half + half; ++e) {
                    if (d + 1 < V::log_width) {
                        lazy_butterfly(v[e], v[e + half], w);
                    } else {
                        butterfly(v[e], v[e + half], w);
                    }
                }
            }
        }
        for (std::size_t e = 0; e < width; ++e) {
            V::store(x + e * width, v[e]);
        }
    }

    // Block j's own levels, over [begin, end) of its quarters or halves.
    void forward_step(double* x, std::size_t n, std::size_t j, std::size_t begin, std::size_t end) const
    {
        if (transform_children(n, leaf) == 4) {
            forward_two_levels(x, n / 4, j, begin, end);
        } else {
            forward_level(x, n / 2, forward_twiddle(j), begin, end);
        }
    }

    // Block j of n coefficients, n a power of two from width^2: depth
    // first, so that a block that fits in the cache is done there.
    void forward(double* x, std::size_t n, std::size_t j) const
    {
        const unsigned children = transform_children(n, leaf);
        if (children == 0) {
            forward_leaf(x, j);
            return;
        }
        forward_step(x, n, j, 0, n / children);
        for (std::size_t k = 0; k < children; ++k) {
            forward(x + k * (n / children), n / children, children * j + k);
        }
    }

    // (u, v) -> (u + v, (u - v) w^-1): twice the butterfly's inputs.
    void inverse_level(double* x, std::size_t half, double w_inverse, std::size_t begin,
                       std::size_t end) const
    {
        const reg c = V::set(w_inverse);
        for (std::size_t i = begin; i < end; i += width) {
            const reg a = V::load(x + i);
            const reg b = V::load(x + half + i);
            V::store(x + i, reduce(V::add(a, b)));
            V::store(x + half + i, multiply(reduce(V::sub(a, b)), c));
        }
    }

    // As forward_two_levels, the first level's sums unreduced: within 4p
    // at the second, whose differences are reduced before their products.
    void inverse_two_levels(double* x, std::size_t q, std::size_t j, std::size_t begin, std::size_t end) const
    {
        const reg w = V::set(inverse_twiddle(j));
        const reg w0 = V::set(inverse_twiddle(2 * j));
        const reg w1 = V::set(inverse_twiddle(2 * j + 1));
        for (std::size_t i = begin; i < end; i += width) {
            const reg x0 = V::load(x + i);
            const reg x1 = V::load(x + q + i);
            const reg x2 = V::load(x + 2 * q + i);
            const reg x3 = V::load(x + 3 * q + i);
            const reg y0 = V::add(x0, x1);
            const reg y1 = multiply(V::sub(x0, x1), w0);
            const reg y2 = V::add(x2, x3);
            const reg y3 = multiply(V::sub(x2, x3), w1);
            V::store(x + i, reduce(V::add(y0, y2)));
            V::store(x + q + i, reduce(V::add(y1, y3)));
            V::store(x + 2 * q + i, multiply(reduce(V::sub(y0, y2)), w));
            V::store(x + 3 * q + i, multiply(reduce(V::sub(y1, y3)), w));
        }
    }

    // (u, v) -> (u + v, (u - v) w^-1) on registers, for u and v in (-2p,
    // 2p), into (-p, p).
    void inverse_butterfly(reg& a, reg& b, reg w_inverse) const
    {
        const reg difference = reduce(V::sub(a, b));
        a = reduce(V::add(a, b));
        b = multiply(difference, w_inverse);
    }
    // The same with the difference unreduced, for the leaf's levels but its
    // last. A product by w of x within K p is within (1/2 + 3K/8) p (its
    // quotient within 1/2 + K/4 of the true one, its low part within K p/8),
    // so inputs within B p give outputs within (1/2 + 3B/4) p, which stays
    // below 2p from B = 1 on.
    void lazy_inverse_butterfly(reg& a, reg& b, reg w_inverse) const
    {
        const reg difference = V::sub(a, b);
        a = reduce(V::add(a, b));
        b = multiply(difference, w_inverse);
    }
    void inverse_butterfly(reg& a, reg& b, reg w_inverse, bool last) const
    {
        if (last) {
            inverse_butterfly(a, b, w_inverse);
        } else {
            lazy_inverse_butterfly(a, b, w_inverse);
        }
    }

    void inverse_leaf(double* x, std::size_t j) const
    {
        reg v[width];
        for (std::size_t e = 0; e < width; ++e) {
            v[e] = V::load(x + e * width);
        }
        const double* constants = lanes(true);
        for (unsigned d = V::log_width; d-- > 0;) {
            const reg base = V::set(inverse_twiddle((j * width) << d));
            const std::size_t half = width >> (d + 1);
            for (std::size_t s = 0; s < (std::size_t{1} << d); ++s) {
                const reg w = multiply(V::load(constants + ((std::size_t{1} << d) - 1 + s) * width), base);
                for (std::size_t e = s * 2 * half; e < s * 2 * half + half; ++e) {
                    inverse_butterfly(v[e], v[e + half], w, false);
                }
            }
        }
        V::transpose(v);
        for (std::size_t m = 2, blocks = width / 2; m <= width; m *= 2, blocks /= 2) {
            for (std::size_t k = 0; k < blocks; ++k) {
                const reg w = V::set(inverse_twiddle(j * blocks + k));
                for (std::size_t i = k * m; i < k * m + m / 2; ++i) {
                    inverse_butterfly(v[i], v[i + m / 2], w, m == width);
                }
            }
        }
        for (std::size_t t = 0; t < width; ++t) {
            V::store(x + t * width, v[t]);
        }
    }

    void inverse_step(double* x, std::size_t n, std::size_t j, std::size_t begin, std::size_t end) const
    {
        if (transform_children(n, leaf) == 4) {
            inverse_two_levels(x, n / 4, j, begin, end);
        } else {
            inverse_level(x, n / 2, inverse_twiddle(j), begin, end);
        }
    }

    // a = a b point by point (a and b may be the same array).
    void multiply_points(double* a, const double* b, std::size_t n) const
    {
        for (std::size_t i = 0; i < n; i += width) {
            V::store(a + i, multiply(V::load(a + i), V::load(b + i)));
        }
    }

    // TransformKernel::convolve_block.
    void convolve(double* x, double* y, const double* by, std::size_t n, std::size_t j,
                  std::size_t fused) const
    {
        const unsigned children = transform_children(n, leaf);
        if (n <= fused || children == 0) {
            forward(x, n, j);
            if (y != nullptr) {
                forward(y, n, j);
                by = y;
            }
            multiply_points(x, by != nullptr ? by : x, n);
            inverse(x, n, j);
            return;
        }
        const std::size_t part = n / children;
        forward_step(x, n, j, 0, part);
        if (y != nullptr) {
            forward_step(y, n, j, 0, part);
        }
        for (std::size_t k = 0; k < children; ++k) {
            convolve(x + k * part, y != nullptr ? y + k * part : nullptr,
                     by != nullptr ? by + k * part : nullptr, part, children * j + k, fused);
        }
        inverse_step(x, n, j, 0, part);
    }

    // Undoes forward(x, n, j), times n.
    void inverse(double* x, std::size_t n, std::size_t j) const
    {
        const unsigned children = transform_children(n, leaf);
        if (children == 0) {
            inverse_leaf(x, j);
            return;
        }
        for (std::size_t k = 0; k < children; ++k) {
            inverse(x + k * (n / children), n / children, children * j + k);
        }
        inverse_step(x, n, j, 0, n / children);
    }
};

template <class V>
void to_residues(double* out, const std::uint64_t* words, std::size_t count, std::size_t n,
                 const PrimeTables& tables)
{
    using reg = typename V::reg;
    const Transform<V> transform(tables);
    const reg two_32 = V::set(0x1p32);
    // A word is high 2^32 + low, each below 2^32. high 2^32 is a double
    // exactly, and its reduction is exact too, below 2^64: the quotient is
    // within a unit, and FMA takes high 2^32 - q p whole, which is within
    // p/2 + 1. Adding low keeps it within p.
    const auto residue = [&](const std::uint64_t* at) {
        reg high;
        reg low;
        V::load_halves(at, high, low);
        return V::add(transform.reduce(V::mul(high, two_32)), low);
    };
    const std::size_t whole = count / V::width * V::width;
    for (std::size_t i = 0; i < whole; i += V::width) {
        V::store(out + i, residue(words + i));
    }
    std::size_t i = whole;
    if (i < count) {
        std::uint64_t tail[V::width] = {};
        for (std::size_t k = 0; k < count - whole; ++k) {
            tail[k] = words[whole + k];
        }
        V::store(out + i, residue(tail));
        i += V::width;
    }
    const reg zero = V::set(0);
    for (; i < n; i += V::width) {
        V::store(out + i, zero);
    }
}

// r^e in every lane, by squares.
template <class V> typename V::reg power(const Transform<V>& t, double r, std::size_t e)
{
    typename V::reg result = V::set(1);
    for (typename V::reg square = V::set(r); e != 0; e >>= 1, square = t.multiply(square, square)) {
        if ((e & 1) != 0) {
            result = t.multiply(result, square);
        }
    }
    return result;
}

// r^k in lane k.
template <class V> typename V::reg powers(const Transform<V>& t, double r)
{
    double lanes[V::width];
    lanes[0] = 1;
    for (std::size_t k = 1; k < V::width; ++k) {
        lanes[k] = V::first(t.multiply(V::set(lanes[k - 1]), V::set(r)));
    }
    return V::load(lanes);
}

// The step of radix 3 (engine/arithmetic/transform/kernel.h): with w^2 = -1 - w,
// (a, b, c) -> (a + b + c, (a + w b + w^2 c) t^i, (a + w^2 b + w c) t^2i)
// from two products by w, and the twists.
template <class V>
void forward_thirds(double* x, std::size_t m, std::size_t begin, std::size_t end, const Transform<V>& t,
                    const TransformThirds& thirds)
{
    using reg = typename V::reg;
    const reg omega = V::set(thirds.omega);
    const reg omega_squared = t.multiply(omega, omega);
    reg twist = t.multiply(powers<V>(t, thirds.theta), power<V>(t, thirds.theta, begin));
    const reg step = power<V>(t, thirds.theta, V::width);
    for (std::size_t i = begin; i < end; i += V::width) {
        const reg a = V::load(x + i);
        const reg b = V::load(x + m + i);
        const reg c = V::load(x + 2 * m + i);
        const reg mixed = V::add(t.multiply(b, omega), t.multiply(c, omega_squared));
        const reg plain = V::add(b, c);
        V::store(x + i, t.reduce(V::add(a, plain)));
        V::store(x + m + i, t.multiply(t.reduce(V::add(a, mixed)), twist));
        V::store(x + 2 * m + i,
                 t.multiply(t.reduce(V::sub(V::sub(a, plain), mixed)), t.multiply(twist, twist)));
        twist = t.multiply(twist, step);
    }
}

// forward_thirds undone, times 3: untwisted, (r0, r1, r2) -> (r0 + r1 + r2,
// r0 + w^2 r1 + w r2, r0 + w r1 + w^2 r2), where w r1 = -r1 - w^2 r1.
template <class V>
void inverse_thirds(double* x, std::size_t m, std::size_t begin, std::size_t end, const Transform<V>& t,
                    const TransformThirds& thirds)
{
    using reg = typename V::reg;
    const reg omega = V::set(thirds.omega);
    const reg omega_squared = t.multiply(omega, omega);
    reg twist = t.multiply(powers<V>(t, thirds.theta_inverse), power<V>(t, thirds.theta_inverse, begin));
    const reg step = power<V>(t, thirds.theta_inverse, V::width);
    for (std::size_t i = begin; i < end; i += V::width) {
        const reg r0 = V::load(x + i);
        const reg r1 = t.multiply(V::load(x + m + i), twist);
        const reg r2 = t.multiply(V::load(x + 2 * m + i), t.multiply(twist, twist));
        const reg plain = V::add(r1, r2);
        const reg mixed = V::add(t.multiply(r1, omega_squared), t.multiply(r2, omega));
        V::store(x + i, t.reduce(V::add(r0, plain)));
        V::store(x + m + i, t.reduce(V::add(r0, mixed)));
        V::store(x + 2 * m + i, t.reduce(V::sub(V::sub(r0, plain), mixed)));
        twist = t.multiply(twist, step);
    }
}

template <class V>
void forward_step(double* x, std::size_t n, std::size_t j, std::size_t begin, std::size_t end,
                  const PrimeTables& tables)
{
    Transform<V>(tables).forward_step(x, n, j, begin, end);
}

template <class V> void forward_block(double* x, std::size_t n, std::size_t j, const PrimeTables& tables)
{
    Transform<V>(tables).forward(x, n, j);
}

template <class V>
void forward_thirds_part(double* x, std::size_t m, std::size_t begin, std::size_t end,
                         const PrimeTables& tables, const TransformThirds& thirds)
{
    forward_thirds(x, m, begin, end, Transform<V>(tables), thirds);
}

template <class V>
void inverse_step(double* x, std::size_t n, std::size_t j, std::size_t begin, std::size_t end,
                  const PrimeTables& tables)
{
    Transform<V>(tables).inverse_step(x, n, j, begin, end);
}

template <class V>
void inverse_thirds_part(double* x, std::size_t m, std::size_t begin, std::size_t end,
                         const PrimeTables& tables, const TransformThirds& thirds)
{
    inverse_thirds(x, m, begin, end, Transform<V>(tables), thirds);
}

template <class V>
void convolve_block(double* x, double* y, const double* by, std::size_t n, std::size_t j, std::size_t fused,
                    const PrimeTables& tables)
{
    Transform<V>(tables).convolve(x, y, by, n, j, fused);
}

// Garner: with x_i the residue modulo p_i, y0 = x0, y1 = (x1 - y0) p0^-1
// mod p1 and y2 = (x2 - y0 - p0 y1) (p0 p1)^-1 mod p2, each in [0, p_i),
// make x = y0 + p0 y1 + p0 p1 y2 < p0 p1 p2. The residues are first
// multiplied by n^-1 (`scale`), which the inverse transform leaves out.
template <class V>
void remainders(const TransformResidues& residues, std::size_t begin, std::size_t end,
                const TransformTables& tables)
{
    using reg = typename V::reg;
    const Transform<V> t0(tables.prime[0]);
    const Transform<V> t1(tables.prime[1]);
    const Transform<V> t2(tables.prime[2]);
    const reg scale0 = V::set(residues.scale[0]);
    const reg scale1 = V::set(residues.scale[1]);
    const reg scale2 = V::set(residues.scale[2]);
    const reg c1 = V::set(tables.p0_inverse_mod_p1);
    const reg p0_mod_p2 = V::set(tables.p0_mod_p2);
    const reg c2 = V::set(tables.p0p1_inverse_mod_p2);
    for (std::size_t i = begin; i < end; i += V::width) {
        const reg y0 = V::add_where_negative(t0.multiply(V::load(residues.x[0] + i), scale0), t0.p);
        const reg x1 = t1.multiply(V::load(residues.x[1] + i), scale1);
        const reg x2 = t2.multiply(V::load(residues.x[2] + i), scale2);
        const reg y1 = V::add_where_negative(t1.multiply(t1.reduce(V::sub(x1, y0)), c1), t1.p);
        const reg d2 = t2.reduce(V::sub(V::sub(x2, y0), t2.multiply(y1, p0_mod_p2)));
        const reg y2 = V::add_where_negative(t2.multiply(d2, c2), t2.p);
        V::store_integers(residues.y[0] + i, y0);
        V::store_integers(residues.y[1] + i, y1);
        V::store_integers(residues.y[2] + i, y2);
    }
}

template <class V> constexpr TransformKernel make_kernel(const char* name, long threshold_limbs)
{
    return {name,
            V::width * V::width,
            threshold_limbs,
            to_residues<V>,
            forward_step<V>,
            forward_block<V>,
            forward_thirds_part<V>,
            inverse_step<V>,
            inverse_thirds_part<V>,
            convolve_block<V>,
            remainders<V>};
}

} // namespace
