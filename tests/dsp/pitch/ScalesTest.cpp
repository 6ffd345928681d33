#include "pitch/Scales.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace merw;

TEST (KeyAndScale, NamesMasksAndWrapping)
{
    EXPECT_STREQ (keyName (0), "C");
    EXPECT_STREQ (keyName (9), "A");
    EXPECT_STREQ (keyName (13), "C#");
    EXPECT_STREQ (keyName (-1), "B");
    EXPECT_STREQ (scaleName (2), "Minor");
    EXPECT_STREQ (scaleName (11), "Mixolydian");
    EXPECT_STREQ (scaleName (12), "Chromatic");
    EXPECT_STREQ (scaleName (-3), "Chromatic");
    EXPECT_EQ (scaleMask (1), 0b101010110101);
    EXPECT_EQ (scaleMask (7), (1 << 0) | (1 << 3) | (1 << 5) | (1 << 6) | (1 << 7) | (1 << 10));
    EXPECT_EQ (scaleMask (99), 0x0fff);
}

TEST (KeyAndScale, ShortNamesFitFiveCharactersAndTellScalesApart)
{
    std::set<std::string> seen;
    for (int i = 0; i < 12; ++i)
    {
        const std::string name = shortScaleName (i);
        EXPECT_LE (name.size(), 5u) << name;
        EXPECT_TRUE (seen.insert (name).second) << name;
    }
    EXPECT_STRNE (shortScaleName (5), shortScaleName (6)); // the two pentatonic scales
    EXPECT_STREQ (shortScaleName (99), "Chrom");
}

TEST (KeyAndScale, NearestScaleNote)
{
    struct Case
    {
        float x;
        int key, scale, expected;
    };
    const Case cases[] = {
        { 60.3f, 0, 0, 60 },  // chromatic: nearest semitone
        { 61.0f, 0, 1, 60 },  // C# in C major: C and D equally near, the lower wins
        { 61.2f, 0, 1, 62 },
        { 66.0f, 0, 1, 65 },  // F# between F and G: lower
        { 68.4f, 9, 2, 69 },  // A minor: G# is out, A is nearest
        { 70.0f, 9, 6, 69 },  // A minor pentatonic: A (69) and C (72): A
        { 63.5f, 2, 5, 64 },  // D major pentatonic: D E F# A B -> E
    };
    for (const auto& c : cases)
        EXPECT_EQ (nearestScaleNote (c.x, c.key, c.scale), c.expected) << c.x << " key " << c.key << " scale " << c.scale;
}
