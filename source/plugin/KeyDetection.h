#pragma once

// Key detection from the twelve note-class totals: correlation against the
// Krumhansl-Kessler major and minor key profiles. Plain maths, no JUCE.

#include <array>
#include <cstdint>
#include <string>

namespace merw
{

// Weighted seconds of singing per pitch class, C first.
using NoteClassTotals = std::array<double, 12>;
// Twelve probe-tone ratings, tonic first.
using KeyProfile = std::array<double, 12>;

struct KeyResult
{
    int32_t key = 0;          // 0 = C ... 11 = B
    bool minor = false;
    float confidence = 0.0f;  // 0 ... 1
    float weight = 0.0f;      // sum of the twelve totals, weighted seconds
};

// Probe-tone key profiles of Krumhansl & Kessler, "Tracing the dynamic changes
// in perceived tonal organization in a spatial representation of musical keys",
// Psychological Review 89 (1982).
extern const KeyProfile majorKeyProfile;
extern const KeyProfile minorKeyProfile;

// Less singing than this (weighted seconds) is not enough to name a key.
constexpr double minimumKeyWeight = 1.0;

// Pearson correlation of totals rotated to tonic `rotation` against the profile;
// 0 when either side has no variance.
double profileCorrelation (const NoteClassTotals& totals, int rotation, const KeyProfile& profile);

// Best-matching of the 24 major and minor keys; ties go to the earlier candidate
// (C major, C minor, C# major, ...). All zero totals give C major with confidence 0.
KeyResult detectKey (const NoteClassTotals& totals);

// The text the editor shows after a learning pass: the key with its confidence,
// or the not-enough-singing message when the weight is below minimumKeyWeight.
std::string keyDetectionMessage (const KeyResult& result);

extern const char* const notEnoughSingingMessage;

} // namespace merw
