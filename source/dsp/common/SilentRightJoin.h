#pragma once

// A host that feeds a mono track into a stereo input leaves the right channel
// digitally silent. Until the right input carries anything since prepare, the left
// is used on both sides; the first non-zero right sample ends that for good, with a
// 10 ms crossfade from the copied left to the real right channel.

namespace merw
{

class SilentRightJoin
{
public:
    void prepare (double sampleRate) noexcept;

    // Audio thread. Rewrites right in place while the right input has been silent.
    void process (const float* left, float* right, int n) noexcept;

    bool isJoining() const noexcept { return rightSilent; }

private:
    bool rightSilent = true;
    bool joinedAny = false;
    int fadeLength = 1;
    int fadeLeft = 0;
};

} // namespace merw
