// The C runtime's cosf and lround as glibc computes them, for
// zelvor-export.exe: libFLAC rounds its apodization window (cosf) and its
// LPC coefficients (lround) through them, and MinGW-w64's differ from
// glibc's in the last bit of some results, which changes an LPC coefficient
// in a rare frame and with it the FLAC file's bytes. With these the Windows
// build writes the same FLAC files as the Linux build on the same processor.
//
// cosf is glibc 2.36's (sysdeps/ieee754/flt-32/s_cosf.c, s_sincosf.h,
// s_sincosf_data.c and sysdeps/x86/fpu/sincosf_poly.h, from Debian 12's
// source package glibc 2.36-9+deb12u14), LGPL-2.1+, Copyright (C)
// 2017-2022 Free Software Foundation, Inc., with glibc's choice of version:
// the one compiled for FMA and AVX2 where the processor has both, the plain
// one elsewhere. This file is compiled with -ffp-contract=fast, as glibc is
// (the FMA version owes its results to the fused operations).
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

struct SinCos {
    double sign[4];            // sign of sine in quadrants 0..3
    double hpi_inv;            // 2 / PI * 2^24
    double hpi;                // PI / 2
    double c0, c1, c2, c3, c4; // cosine polynomial
    double s1, s2, s3;         // sine polynomial
};

// The second entry computes -cos (x) rather than cos (x).
const SinCos SinCosTable[2] = {
    {{1.0, -1.0, -1.0, 1.0},
     0x1.45F306DC9C883p+23,
     0x1.921FB54442D18p0,
     0x1p0,
     -0x1.ffffffd0c621cp-2,
     0x1.55553e1068f19p-5,
     -0x1.6c087e89a359dp-10,
     0x1.99343027bf8c3p-16,
     -0x1.555545995a603p-3,
     0x1.1107605230bc4p-7,
     -0x1.994eb3774cf24p-13},
    {{1.0, -1.0, -1.0, 1.0},
     0x1.45F306DC9C883p+23,
     0x1.921FB54442D18p0,
     -0x1p0,
     0x1.ffffffd0c621cp-2,
     -0x1.55553e1068f19p-5,
     0x1.6c087e89a359dp-10,
     -0x1.99343027bf8c3p-16,
     -0x1.555545995a603p-3,
     0x1.1107605230bc4p-7,
     -0x1.994eb3774cf24p-13},
};

// 4/PI to 192 bits, 8 new bits an entry.
const std::uint32_t InvPio4[24] = {
    0xa2,       0xa2f9,     0xa2f983,   0xa2f9836e, 0xf9836e4e, 0x836e4e44, 0x6e4e4415, 0x4e441529,
    0x441529fc, 0x1529fc27, 0x29fc2757, 0xfc2757d1, 0x2757d1f5, 0x57d1f534, 0xd1f534dd, 0xf534ddc0,
    0x34ddc0db, 0xddc0db62, 0xc0db6295, 0xdb629599, 0x6295993c, 0x95993c43, 0x993c4390, 0x3c439041};

constexpr double Pi63 = 0x1.921FB54442D18p-62; // 2 PI * 2^-64
constexpr float Pio4 = 0x1.921FB6p-1f;         // PI / 4

inline std::uint32_t bitsOf(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Top 12 bits of the float representation with the sign bit cleared.
inline std::uint32_t abstop12(float x) {
    return (bitsOf(x) >> 20) & 0x7ff;
}

// The modulo of x between -PI/4 and PI/4 for |x| <= 120, and its quadrant.
inline double reduceFast(double x, const SinCos* p, int* np) {
    const double r = x * p->hpi_inv;
    const int n = (static_cast<std::int32_t>(r) + 0x800000) >> 24;
    *np = n;
    return x - n * p->hpi;
}

// The same for a larger x (the bits of a float of at least 2), by integer
// arithmetic with 4/PI to 192 bits.
inline double reduceLarge(std::uint32_t xi, int* np) {
    const std::uint32_t* arr = &InvPio4[(xi >> 26) & 15];
    const int shift = (xi >> 23) & 7;
    xi = (xi & 0xffffff) | 0x800000;
    xi <<= shift;
    std::uint64_t res0 = xi * arr[0];
    const std::uint64_t res1 = static_cast<std::uint64_t>(xi) * arr[4];
    const std::uint64_t res2 = static_cast<std::uint64_t>(xi) * arr[8];
    res0 = (res2 >> 32) | (res0 << 32);
    res0 += res1;
    const std::uint64_t n = (res0 + (1ULL << 61)) >> 62;
    res0 -= n << 62;
    const double x = static_cast<double>(static_cast<std::int64_t>(res0));
    *np = static_cast<int>(n);
    return x * Pi63;
}

// The sine of x (x2 = x * x) by the polynomial p, or its cosine when n is odd.
inline float sinfPoly(double x, double x2, const SinCos* p, int n) {
    if ((n & 1) == 0) {
        const double x3 = x * x2;
        const double s1 = p->s2 + x2 * p->s3;
        const double x7 = x3 * x2;
        const double s = x + x3 * p->s1;
        return static_cast<float>(s + x7 * s1);
    }
    const double x4 = x2 * x2;
    const double c2 = p->c3 + x2 * p->c4;
    const double c1 = p->c0 + x2 * p->c1;
    const double x6 = x4 * x2;
    const double c = c1 + x4 * p->c2;
    return static_cast<float>(c + x6 * c2);
}

inline float glibcCosf(float y) {
    double x = y;
    const SinCos* p = &SinCosTable[0];
    int n = 0;
    if (abstop12(y) < abstop12(Pio4)) {
        const double x2 = x * x;
        if (abstop12(y) < abstop12(0x1p-12f)) {
            return 1.0f;
        }
        return sinfPoly(x, x2, p, 1);
    }
    if (abstop12(y) < abstop12(120.0f)) {
        x = reduceFast(x, p, &n);
        const double s = p->sign[n & 3];
        if ((n & 2) != 0) {
            p = &SinCosTable[1];
        }
        return sinfPoly(x * s, x * x, p, n ^ 1);
    }
    if (abstop12(y) < abstop12(INFINITY)) {
        const std::uint32_t xi = bitsOf(y);
        const int sign = static_cast<int>(xi >> 31);
        x = reduceLarge(xi, &n);
        const double s = p->sign[(n + sign) & 3];
        if (((n + sign) & 2) != 0) {
            p = &SinCosTable[1];
        }
        return sinfPoly(x * s, x * x, p, n ^ 1);
    }
    return (y - y) / (y - y); // NaN for an infinity or a NaN
}

[[gnu::target("fma,avx2")]] float glibcCosfFma(float y) {
    return glibcCosf(y);
}

float glibcCosfPlain(float y) {
    return glibcCosf(y);
}

} // namespace

// Replace the C runtime's own: the linker takes a definition in the
// program before looking into the runtime's library.
extern "C" float cosf(float y) {
    static const bool fused = __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2");
    return fused ? glibcCosfFma(y) : glibcCosfPlain(y);
}

// Rounds halfway cases away from zero, as C asks and glibc does (MinGW-w64's
// adds 0.5 and truncates, which makes 0.49999999999999994 one).
extern "C" long lround(double x) {
    double whole = std::trunc(x);
    if (std::fabs(x - whole) >= 0.5) {
        whole += std::copysign(1.0, x);
    }
    // Out of range is unspecified; this is what the conversion instruction gives.
    if (!(whole >= static_cast<double>(LONG_MIN) && whole <= static_cast<double>(LONG_MAX))) {
        return LONG_MIN;
    }
    return static_cast<long>(whole);
}
