#pragma once

// Signal generators and measurements shared by the tests (no JUCE).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace merw::test
{

inline std::vector<float> sine (double frequencyHz, double sampleRate, int numSamples, float amplitude = 0.5f)
{
    std::vector<float> x ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (2.0 * 3.14159265358979323846 * frequencyHz * i / sampleRate);
    return x;
}

// Deterministic white noise in [-amplitude, amplitude); the seed is part of the test's name or message.
inline std::vector<float> noise (int numSamples, uint32_t seed, float amplitude = 0.5f)
{
    std::vector<float> x ((size_t) numSamples);
    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = amplitude * ((float) (seed >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

inline float peak (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

inline double rms (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = from; i < std::min (to, x.size()); ++i, ++count)
        sum += (double) x[i] * x[i];
    return count > 0 ? std::sqrt (sum / (double) count) : 0.0;
}

inline double toDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }

// Largest sample-to-sample step.
inline float largestStep (const std::vector<float>& x, size_t from = 1, size_t to = SIZE_MAX)
{
    float step = 0.0f;
    for (size_t i = std::max<size_t> (from, 1); i < std::min (to, x.size()); ++i)
        step = std::max (step, std::abs (x[i] - x[i - 1]));
    return step;
}

inline bool allFinite (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float v) { return std::isfinite (v); });
}

// Index of the largest absolute sample: the delay of an impulse response.
inline int peakIndex (const std::vector<float>& x)
{
    int best = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (std::abs (x[i]) > std::abs (x[(size_t) best]))
            best = (int) i;
    return best;
}

// What a process added to a signal: out - in, sample by sample.
inline std::vector<float> difference (const std::vector<float>& out, const std::vector<float>& in)
{
    std::vector<float> d (out.size());
    for (size_t i = 0; i < out.size(); ++i)
        d[i] = out[i] - in[i];
    return d;
}

} // namespace merw::test
