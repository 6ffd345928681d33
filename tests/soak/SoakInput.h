/*
 * Makes test audio one sample frame at a time and keeps all generator state between calls, so a
 * segment runs on across block borders. When the current segment is used up, a new one draws its
 * kind, length, level and tone settings from the caller's random engine. Channel 0 is made first
 * in each frame and moves the shared oscillators on; the other channels then read what it left.
 * Since every draw comes from that one engine, adding, removing or reordering a draw changes all
 * later input.
 */
#pragma once

// Host input for the soak run: segments of silence, full-scale noise, DC,
// impulses, sines, a vocal-like tone, denormal-level noise and NaN/Inf bursts,
// each lasting a random time. Deterministic for a given random engine.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace merw::soak
{

// The values must stay contiguous from 0 with count last, as a segment's kind is drawn from 0 to
// count - 1.
enum class InputKind
{
    silence,
    noise,
    dc,
    impulses,
    sine,
    vocal,
    tiny,
    nonFinite,
    count
};

inline const char* inputKindName (InputKind kind)
{
    switch (kind)
    {
        case InputKind::silence:   return "silence";
        case InputKind::noise:     return "full-scale noise";
        case InputKind::dc:        return "DC";
        case InputKind::impulses:  return "impulses";
        case InputKind::sine:      return "sine";
        case InputKind::vocal:     return "vocal-like tone";
        case InputKind::tiny:      return "denormal-level noise";
        case InputKind::nonFinite: return "NaN/Inf burst";
        case InputKind::count:     break;
    }
    return "?";
}

class SoakInput
{
public:
    // Fills numChannels channels of n samples. silentRight keeps a stereo right channel at 0,
    // as hosts deliver a mono track on a stereo bus.
    void fill (std::mt19937_64& random, float* const* channels, int numChannels, int n, double sampleRate)
    {
        for (int i = 0; i < n; ++i)
        {
            if (remaining <= 0)
                startSegment (random, sampleRate);
            --remaining;
            // Channel 0 has to come first: next() moves the phase, counter and vocal sample only
            // there. A silenced right channel skips next(), so it takes no random draws.
            for (int ch = 0; ch < numChannels; ++ch)
                channels[ch][i] = (ch == 1 && silentRight) ? 0.0f : next (random, ch, sampleRate);
            time += 1.0 / sampleRate;
        }
    }

    InputKind kind = InputKind::silence;
    float level = 0.0f;
    bool silentRight = false;
    // Counted per channel, so one frame with NaN on both channels adds two.
    int64_t nonFiniteSamples = 0;

private:
    void startSegment (std::mt19937_64& random, double sampleRate)
    {
        std::uniform_real_distribution<double> unit (0.0, 1.0);
        kind = (InputKind) std::uniform_int_distribution<int> (0, (int) InputKind::count - 1) (random);
        // NaN/Inf bursts are short; other segments last 10 ms to 4 s.
        const double seconds = kind == InputKind::nonFinite ? 0.0005 + 0.05 * unit (random)
                                                            : 0.01 * std::pow (400.0, unit (random));
        // The power makes lengths log-uniform: a draw of 0.5 gives 0.01 * 20 = 0.2 s, so half of
        // the longer segments stay below that.
        remaining = std::max (1, (int) (seconds * sampleRate));
        // Mostly up to full scale, sometimes hotter than a host should send.
        level = (float) (unit (random) < 0.15 ? 1.0 + 3.0 * unit (random) : unit (random));
        dcSign = unit (random) < 0.5 ? -1.0f : 1.0f;
        // Log-uniform from 20 Hz up to 0.45 of the rate, 21600 Hz at 48 kHz, which stays below
        // Nyquist.
        frequencyHz = 20.0 * std::pow (0.45 * sampleRate / 20.0, unit (random));
        // The 1 keeps the modulus in next() from being zero; the gap reaches at most about half a
        // second.
        impulseSpacing = 1 + (int) (sampleRate * 0.5 * unit (random));
        baseNoteHz = 80.0 * std::pow (10.0, unit (random));
        glideHzPerSecond = (unit (random) - 0.5) * 200.0;
        silentRight = unit (random) < 0.2;
        counter = 0;
    }

    float next (std::mt19937_64& random, int channel, double sampleRate)
    {
        std::uniform_real_distribution<float> bipolar (-1.0f, 1.0f);
        constexpr double twoPi = 6.283185307179586;
        switch (kind)
        {
            case InputKind::silence:  return 0.0f;
            case InputKind::noise:    return level * bipolar (random);
            case InputKind::dc:       return dcSign * level;
            // Channel 0 tests the counter and then steps it, so the others subtract 1 to test the
            // same index. At the start of a segment both test 0, and the impulse falls on the
            // first frame.
            case InputKind::impulses: return (channel == 0 ? counter++ : counter - 1) % impulseSpacing == 0 ? level : 0.0f;
            // The peak lies just under the smallest normal float, about 1.18e-38, so the values
            // are subnormal.
            case InputKind::tiny:     return 1.0e-38f * bipolar (random);
            case InputKind::sine:
                if (channel == 0)
                    phase = std::fmod (phase + twoPi * frequencyHz / sampleRate, twoPi);
                return level * (float) std::sin (phase);
            case InputKind::vocal:
                if (channel == 0)
                {
                    // A glide with 5.5 Hz vibrato, harmonics falling off, syllables of about 300 ms.
                    const double f0 = std::clamp (baseNoteHz + glideHzPerSecond * std::fmod (time, 2.0), 60.0, 1200.0)
                                      * std::pow (2.0, 0.025 * std::sin (twoPi * 5.5 * time));
                    phase = std::fmod (phase + twoPi * f0 / sampleRate, twoPi);
                    double v = 0.0;
                    // Harmonics stop below 0.45 of the rate to avoid aliasing: with f0 at 1200 Hz
                    // and a rate of 22050 Hz the limit is 9922.5 Hz, so the eighth at 9600 Hz is
                    // the last.
                    for (int k = 1; k <= 12 && k * f0 < 0.45 * sampleRate; ++k)
                        v += std::sin (k * phase) / k * (k == 3 || k == 5 ? 2.0 : 1.0);
                    const double syllable = std::sin (twoPi * 1.6 * time) > -0.3 ? 1.0 : 0.02;
                    vocalSample = (float) (0.3 * level * syllable * v) + 0.01f * level * bipolar (random);
                }
                return vocalSample;
            case InputKind::nonFinite:
            {
                // Half the picks are NaN or an infinity and half ordinary noise, drawn for each
                // channel separately.
                const int pick = std::uniform_int_distribution<int> (0, 5) (random);
                nonFiniteSamples += pick < 3;
                if (pick == 0)
                    return std::numeric_limits<float>::quiet_NaN();
                if (pick == 1)
                    return std::numeric_limits<float>::infinity();
                if (pick == 2)
                    return -std::numeric_limits<float>::infinity();
                return level * bipolar (random);
            }
            case InputKind::count:    break;
        }
        return 0.0f;
    }

    int remaining = 0;
    float dcSign = 1.0f;
    double frequencyHz = 440.0, phase = 0.0, time = 0.0;
    int impulseSpacing = 1000;
    int counter = 0;
    double baseNoteHz = 220.0, glideHzPerSecond = 0.0;
    float vocalSample = 0.0f;
};

} // namespace merw::soak
