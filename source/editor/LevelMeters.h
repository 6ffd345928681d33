#pragma once

// Input, output and gain-reduction meters: three LED ladders side by side, the
// levels with a peak hold. The ballistics and the ladder's arithmetic are free
// functions so they can be checked without painting. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace merw
{

// Ballistics, per 16 ms tick.
namespace MeterBallistics
{
constexpr float floorDb = -100.0f;
constexpr float levelFallDb = 1.2f;
constexpr float reductionFallDb = 0.6f;
// A held peak stays for this many ticks (about one second), then drops.
constexpr int holdTicks = 60;

// Linear peak amplitude to dB, floored at -100 (0 or less gives -100).
float peakToDb (float linearPeak) noexcept;
// A level that jumps up at once and falls by fallDb per tick.
float fall (float currentDb, float newDb, float fallDb) noexcept;
// Peak hold: a value at or above the held peak is held afresh; otherwise the tick is
// counted, and past holdTicks the held peak drops to the new value.
void holdPeak (float& peakDb, int& ticks, float newDb) noexcept;
} // namespace MeterBallistics

// The ladder of one bar: segments 3 units tall on a 4-unit pitch.
namespace MeterLadder
{
// Segments in a ladder of the given height (the bar minus its label band); at least one.
int segmentCount (float ladderHeight) noexcept;
// Share of the ladder a level shows: -60 dBFS to 0 dBFS as 0 to 1.
float levelFraction (float levelDb) noexcept;
// Share of the ladder a gain reduction shows: 0 to 24 dB as 0 to 1.
float reductionFraction (float reductionDb) noexcept;
// Segments lit by a fraction: segment i lights when fraction >= (i + 0.5) / count.
int litCount (float fraction, int count) noexcept;
// The peak segment of a held peak in dB, or -1 when the peak shows none.
int peakSegment (float peakDb, int count) noexcept;
// Colour of level segment i counted from the bottom: red above 90 % of the ladder,
// orange above 75 %, teal below.
juce::Colour levelColour (int index, int count);
} // namespace MeterLadder

class LevelMeters : public juce::Component
{
public:
    LevelMeters();

    // Linear input and output peaks since the last tick and the gain reduction
    // in dB (positive = reduction); called on every editor tick. Repaints only the
    // segments whose light changed and returns that area (empty when none did).
    juce::RectangleList<int> update (float inputPeak, float outputPeak, float gainReductionDb);

    void paint (juce::Graphics&) override;

    // One bar with its label band at the bottom. A level bar stands on the bottom and
    // shows a held peak; a reduction bar hangs from the top.
    static void drawMeterBar (juce::Graphics& g, juce::Rectangle<float> rect, float value, float peak,
                              const juce::String& label, bool isReduction);

    // The IN, OUT and GR bars in this component's width and height.
    static std::array<juce::Rectangle<int>, 3> barBounds (int width, int height) noexcept;

    float getInputLevelDb() const noexcept { return inputLevel; }
    float getOutputLevelDb() const noexcept { return outputLevel; }
    float getGainReductionDb() const noexcept { return gainReduction; }
    float getInputPeakDb() const noexcept { return inputPeak; }
    float getOutputPeakDb() const noexcept { return outputPeak; }

private:
    // What a bar shows: its lit segments and its peak segment (-1 for none).
    struct Lights
    {
        int lit = 0, peak = -1;
        bool operator== (const Lights& other) const noexcept { return lit == other.lit && peak == other.peak; }
    };
    std::array<Lights, 3> lightsNow() const noexcept;
    // The area of the segments that differ between two pictures of bar index.
    juce::Rectangle<int> changedArea (int index, Lights before, Lights after) const noexcept;

    std::array<Lights, 3> shownLights {};
    bool shownValid = false;
    float inputLevel = 0.0f;
    float outputLevel = 0.0f;
    float gainReduction = 0.0f;
    float inputPeak = MeterBallistics::floorDb;
    float outputPeak = MeterBallistics::floorDb;
    int inputHoldTicks = 0;
    int outputHoldTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeters)
};

} // namespace merw
