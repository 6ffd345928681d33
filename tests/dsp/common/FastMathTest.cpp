/*
 * Measures how far fast approximations stray from the standard library and pins inputs where the
 * result must be exact. The first test is driven by a table: a row pairs an approximation with its
 * exact counterpart, a range and an error bound, and one loop sweeps the range and keeps the worst
 * error. The other tests compare chosen inputs directly, since a small error would already be too
 * much there.
 */
#include "common/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace merw;

TEST (FastMath, EachApproximationStaysWithinItsStatedBound)
{
    // Errors against the library functions in long double over the whole
    // stated range, evaluated at the input the approximation sees (rounded to
    // float for the float functions).
    enum Measure
    {
        absolute,
        relative,
        // log2 passes through 0 at x = 1, where a purely relative error would divide by zero; the
        // floor of 1 avoids that.
        perUnitOfResult // absolute, divided by max (1, |exact|)
    };
    struct Case
    {
        const char* name;
        double (*approximation) (double);
        long double (*exact) (long double);
        double lo, hi;
        // logSpaced steps by equal ratios instead of equal differences; floatInput marks functions
        // that take a float.
        bool logSpaced, floatInput;
        Measure measure;
        double bound;
    };
    // The second tanh row repeats the function on a narrower range with a bound twenty times
    // tighter.
    const Case cases[] = {
        { "log2", [] (double x) { return (double) fastLog2 ((float) x); }, [] (long double x) { return std::log2 (x); },
          1.0e-30, 1.0e30, true, true, perUnitOfResult, 2.5e-7 },
        { "exp2", [] (double y) { return (double) fastExp2 ((float) y); }, [] (long double y) { return std::exp2 (y); },
          -125.0, 125.0, false, true, relative, 1.2e-7 },
        { "exp near 0", [] (double x) { return (double) fastExpNearZero ((float) x); }, [] (long double x) { return std::exp (x); },
          -0.05, 0.0, false, true, relative, 4.0e-8 },
        { "tanh", [] (double x) { return (double) fastTanh ((float) x); }, [] (long double x) { return std::tanh (x); },
          -20.0, 20.0, false, true, absolute, 5.2e-6 },
        { "tanh within 3", [] (double x) { return (double) fastTanh ((float) x); }, [] (long double x) { return std::tanh (x); },
          -3.0, 3.0, false, true, absolute, 2.6e-7 },
        { "sine of a turn", [] (double p) { return (double) sinTurn (p); },
          [] (long double p) { return std::sin (2.0L * (long double) pi * p); }, 0.0, 1.0, false, false, absolute, 4.0e-8 },
        { "cosine of a turn", [] (double p) { float s, c; sinCosTurn (p, s, c); return (double) c; },
          [] (long double p) { return std::cos (2.0L * (long double) pi * p); }, 0.0, 1.0, false, false, absolute, 4.0e-8 },
        { "tan near 0", [] (double x) { return tanNearZero (x); }, [] (long double x) { return std::tan (x); },
          -0.25 * pi, 0.25 * pi, false, false, absolute, 3.0e-9 },
    };
    for (const auto& c : cases)
    {
        constexpr int points = 200000;
        double worst = 0.0, worstAt = 0.0;
        for (int i = 0; i <= points; ++i)
        {
            const double t = (double) i / points;
            // With log spacing, t = 0.5 between 1e-30 and 1e30 gives 1e-30 * 1e30 = 1, so small
            // and large inputs get equal coverage; even steps would leave the small ones almost
            // untested.
            double x = c.logSpaced ? c.lo * std::pow (c.hi / c.lo, t) : c.lo + (c.hi - c.lo) * t;
            if (c.floatInput)
                x = (double) (float) x;
            const long double exact = c.exact ((long double) x);
            const long double error = std::abs ((long double) c.approximation (x) - exact);
            const long double scale = c.measure == relative          ? std::abs (exact)
                                      : c.measure == perUnitOfResult ? std::max (1.0L, std::abs (exact))
                                                                     : 1.0L;
            if ((double) (error / scale) > worst)
            {
                worst = (double) (error / scale);
                worstAt = x;
            }
        }
        EXPECT_LT (worst, c.bound) << c.name << " at " << worstAt;
    }
}

TEST (FastMath, UnityGainAndWholePowersAreExact)
{
    // 0 dB must be a gain of exactly 1, so that neutral settings null against the input.
    EXPECT_EQ (fastExp2 (0.0f), 1.0f);
    // From -125 to 125 the powers are normal floats, so ldexp gives them exactly and both
    // directions can be compared without a tolerance.
    for (int k = -125; k <= 125; ++k)
    {
        ASSERT_EQ (fastExp2 ((float) k), std::ldexp (1.0f, k)) << k;
        ASSERT_EQ (fastLog2 (std::ldexp (1.0f, k)), (float) k) << k;
    }
    EXPECT_EQ (fastExpNearZero (0.0f), 1.0f);
    EXPECT_EQ (fastTanh (0.0f), 0.0f);
    EXPECT_LE (fastTanh (1.0e30f), 1.0f) << "limited input: never above 1";
    EXPECT_GE (fastTanh (-1.0e30f), -1.0f);
    // A quarter turn and three quarters are the sine's extremes and must hit 1 and -1 exactly.
    EXPECT_EQ (sinTurn (0.25), 1.0f);
    EXPECT_EQ (sinTurn (0.75), -1.0f);
}

TEST (FastMath, FiniteOrZeroClearsOnlyNanAndInfinity)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    // No expected value is NaN, so plain equality works: a NaN that got through would compare
    // unequal to 0 and fail. The largest float and the smallest subnormal mark both ends of what
    // must pass unchanged.
    const struct
    {
        float x, expected;
    } cases[] = {
        { std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { -std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { inf, 0.0f },
        { -inf, 0.0f },
        { std::numeric_limits<float>::max(), std::numeric_limits<float>::max() },
        { -std::numeric_limits<float>::max(), -std::numeric_limits<float>::max() },
        { std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::denorm_min() },
        { -0.75f, -0.75f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (finiteOrZero (c.x), c.expected) << c.x;
}
