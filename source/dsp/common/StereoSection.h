#pragma once

// A Biquad design run on the left and the right channel at once, for the
// crossovers of the de-esser and the compressor.

#include "common/Filters.h"
#include "common/Simd.h"

// Both forms give the results of Biquad, bit for bit.

namespace merw
{

// A left and a right sample, each a float held exactly in a double.
#if MERW_SSE2
using SamplePair = __m128d;

inline SamplePair makePair (float left, float right) noexcept { return _mm_cvtps_pd (_mm_setr_ps (left, right, 0.0f, 0.0f)); }
inline float leftOf (SamplePair p) noexcept { return (float) _mm_cvtsd_f64 (p); }
inline float rightOf (SamplePair p) noexcept { return (float) _mm_cvtsd_f64 (_mm_unpackhi_pd (p, p)); }
#else
struct SamplePair
{
    float left, right;
};

inline SamplePair makePair (float left, float right) noexcept { return { left, right }; }
inline float leftOf (SamplePair p) noexcept { return p.left; }
inline float rightOf (SamplePair p) noexcept { return p.right; }
#endif

// The same biquad design run on the left and the right channel at once, with
// the arithmetic of Biquad::process (double precision inside, output rounded
// to float). Takes the coefficients of the left section and the states of
// both on construction; store() writes the states back.
class StereoSection
{
public:
    StereoSection (Biquad& leftSection, Biquad& rightSection) noexcept
        : left (leftSection), right (rightSection)
    {
#if MERW_SSE2
        b0 = _mm_set1_pd (left.b0);
        b1 = _mm_set1_pd (left.b1);
        b2 = _mm_set1_pd (left.b2);
        a1 = _mm_set1_pd (left.a1);
        a2 = _mm_set1_pd (left.a2);
        z1 = _mm_set_pd (right.z1, left.z1);
        z2 = _mm_set_pd (right.z2, left.z2);
#endif
    }

    StereoSection (const StereoSection&) = delete;
    StereoSection& operator= (const StereoSection&) = delete;

    SamplePair process (SamplePair x) noexcept
    {
#if MERW_SSE2
        const __m128d y = _mm_add_pd (_mm_mul_pd (b0, x), z1);
        z1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1, x), _mm_mul_pd (a1, y)), z2);
        z2 = _mm_sub_pd (_mm_mul_pd (b2, x), _mm_mul_pd (a2, y));
        return _mm_cvtps_pd (_mm_cvtpd_ps (y));
#else
        return { left.process (x.left), right.process (x.right) };
#endif
    }

    void store() noexcept
    {
#if MERW_SSE2
        _mm_storel_pd (&left.z1, z1);
        _mm_storeh_pd (&right.z1, z1);
        _mm_storel_pd (&left.z2, z2);
        _mm_storeh_pd (&right.z2, z2);
#endif
    }

private:
    Biquad& left;
    Biquad& right;
#if MERW_SSE2
    __m128d b0, b1, b2, a1, a2, z1, z2;
#endif
};

} // namespace merw
