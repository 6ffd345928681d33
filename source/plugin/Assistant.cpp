#include "plugin/Assistant.h"

#include "pitch/Scales.h"

#include <algorithm>
#include <cmath>
#include <charconv>

namespace merw
{

namespace
{
// Numbers are written independently of the C locale, always with a decimal point.
std::string formatNumber (double value, std::chars_format format, int precision)
{
    char text[64];
    const auto end = std::to_chars (text, text + sizeof text, value, format, precision);
    return std::string (text, end.ptr);
}

// Up to six significant digits, no trailing zeros: -53, -45.5.
std::string shortestForm (double value) { return formatNumber (value, std::chars_format::general, 6); }

std::string oneDecimal (double value) { return formatNumber (value, std::chars_format::fixed, 1); }

void appendItem (std::string& summary, const std::string& item)
{
    if (! summary.empty())
        summary += "  /  ";
    summary += item;
}
} // namespace

double levelPercentile (const std::array<int32_t, CaptureStats::levelBins>& histogram, double percent,
                        double fallback)
{
    int64_t total = 0;
    for (const auto count : histogram)
        total += count;
    if (total == 0)
        return fallback;

    const double limit = (double) total * percent / 100.0;
    int64_t running = 0;
    for (int k = 0; k < CaptureStats::levelBins; ++k)
    {
        running += histogram[(size_t) k];
        if ((double) running >= limit)
            return k - 119.5;
    }
    return CaptureStats::levelBins - 1 - 119.5;
}

AssistantResult deriveAssistantSettings (const CaptureStats& stats, const NoteClassTotals& totals)
{
    AssistantResult result;

    // Typical level of the sung parts; nothing voiced means nothing to go on.
    const double sung = levelPercentile (stats.voicedLevelHistogram, 60.0, -200.0);
    if (sung < -150.0)
        return result;

    auto& changes = result.changes;
    auto& summary = result.summary;

    // Input gain that puts the typical sung level at -18 dB.
    const double gain = std::clamp (-18.0 - sung, -24.0, 24.0);
    changes.push_back ({ "inGain", (float) gain });
    appendItem (summary, "Gain " + oneDecimal (gain) + " dB");

    // Gate 8 dB above the noise floor, when the voice stands well clear of it.
    const double floor = levelPercentile (stats.levelHistogram, 10.0, -90.0);
    if (sung - floor > 25.0)
    {
        const double threshold = std::clamp (gain + floor + 8.0, -90.0, -20.0);
        changes.push_back ({ "gateThreshold", (float) threshold });
        changes.push_back ({ "gateOn", 1.0f });
        appendItem (summary, "Gate " + shortestForm (threshold) + " dB");
    }

    // De-esser 4 dB below the loud end of the high band in unvoiced frames.
    const double sibilance = levelPercentile (stats.sibilanceHistogram, 90.0, -200.0);
    if (sibilance > -150.0)
    {
        const double threshold = std::clamp (gain + sibilance - 4.0, -60.0, 0.0);
        changes.push_back ({ "deessThreshold", (float) threshold });
        changes.push_back ({ "deessOn", 1.0f });
        appendItem (summary, "De-ess " + shortestForm (threshold) + " dB");
    }

    // Low cut at 70 % of the lowest sung note, ignoring the lowest 5 % of voiced frames.
    int64_t noted = 0;
    for (const auto count : stats.noteHistogram)
        noted += count;
    if (noted > 0)
    {
        const int64_t limit = noted / 20;
        int64_t running = 0;
        int lowest = 0;
        for (int j = 0; j < (int) stats.noteHistogram.size(); ++j)
        {
            running += stats.noteHistogram[(size_t) j];
            if (running >= limit)
            {
                lowest = j;
                break;
            }
        }
        if (lowest >= 1)
        {
            const double cutHz = std::clamp (440.0 * std::pow (2.0, (lowest - 69) / 12.0) * 0.7, 50.0, 160.0);
            changes.push_back ({ "lowCut", (float) cutHz });
            appendItem (summary, "Low cut " + std::to_string (std::lround (cutHz)) + " Hz");
        }
    }

    changes.push_back ({ "compThreshold", -21.0f });
    changes.push_back ({ "compOn", 1.0f });
    changes.push_back ({ "levelTarget", -18.0f });
    changes.push_back ({ "sculptOn", 1.0f });

    // The key, only on enough and clear enough evidence.
    const KeyResult key = detectKey (totals);
    if (key.weight > 2.0f && key.confidence > 0.25f)
    {
        result.keyFound = true;
        result.key = key;
        changes.push_back ({ "tuneKey", (float) key.key });
        changes.push_back ({ "tuneScale", key.minor ? 2.0f : 1.0f });
        appendItem (summary, std::string ("Key ") + keyName (key.key) + (key.minor ? " minor" : " major"));
    }

    return result;
}

} // namespace merw
