/*
 * Names the key of a sung passage by trying both profiles at each of the twelve tonics and keeping
 * the strongest correlation. detectKey scores the candidates through profileCorrelation and
 * derives confidence from the winner and its runner-up. keyDetectionMessage then turns that result
 * into text.
 */
#include "plugin/KeyDetection.h"

#include "pitch/Scales.h"

#include <algorithm>
#include <cmath>

namespace merw
{

const KeyProfile majorKeyProfile { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
const KeyProfile minorKeyProfile { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

const char* const notEnoughSingingMessage = "Not enough singing to detect the key";

double profileCorrelation (const NoteClassTotals& totals, int rotation, const KeyProfile& profile)
{
    // In C++ -1 % 12 is -1, so adding 12 before the second modulo gives 11 and keeps the index in
    // range.
    const int start = ((rotation % 12) + 12) % 12;
    double meanX = 0.0, meanP = 0.0;
    for (int k = 0; k < 12; ++k)
    {
        meanX += totals[(size_t) ((start + k) % 12)];
        meanP += profile[(size_t) k];
    }
    meanX /= 12.0;
    meanP /= 12.0;

    double sumXp = 0.0, sumXx = 0.0, sumPp = 0.0;
    for (int k = 0; k < 12; ++k)
    {
        const double x = totals[(size_t) ((start + k) % 12)] - meanX;
        const double p = profile[(size_t) k] - meanP;
        sumXp += x * p;
        sumXx += x * x;
        sumPp += p * p;
    }
    // Equal totals in all twelve classes land here, avoiding a 0/0 NaN.
    if (sumXx == 0.0 || sumPp == 0.0)
        return 0.0;
    return sumXp / std::sqrt (sumXx * sumPp);
}

KeyResult detectKey (const NoteClassTotals& totals)
{
    KeyResult result;
    double weight = 0.0;
    for (const double t : totals)
        weight += t;
    result.weight = (float) weight;
    // Written as a negation so that a NaN sum also returns early.
    if (! (weight > 0.0))
        return result;

    // Below the lowest correlation of -1, so the first candidate always replaces it.
    double best = -2.0, second = -2.0;
    const auto consider = [&] (double r, int key, bool minor)
    {
        if (r > best)
        {
            second = best;
            best = r;
            result.key = key;
            result.minor = minor;
        }
        else
        {
            second = std::max (second, r);
        }
    };

    for (int i = 0; i < 12; ++i)
    {
        consider (profileCorrelation (totals, i, majorKeyProfile), i, false);
        consider (profileCorrelation (totals, i, minorKeyProfile), i, true);
    }

    // A clear lead counts more than a good fit: best 0.9 and second 0.8 give 0.2 + 0.54 = 0.74.
    result.confidence = (float) std::clamp (2.0 * (best - second) + 0.6 * best, 0.0, 1.0);
    return result;
}

std::string keyDetectionMessage (const KeyResult& result)
{
    if (result.weight < minimumKeyWeight)
        return notEnoughSingingMessage;

    const long percent = std::lround ((double) result.confidence * 100.0);
    return std::string ("Key: ") + keyName (result.key) + (result.minor ? " minor" : " major") + " ("
           + std::to_string (percent) + "% confidence)";
}

} // namespace merw
