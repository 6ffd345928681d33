// The editor on the message thread while a sung phrase plays on an audio thread,
// as in a host: pitch frames reach the pitch display, the meters follow the voice,
// the spectrum under the EQ curve changes. Runs under ThreadSanitizer too.
#include "EditorTestSupport.h"

#include "support/PitchMeasure.h"
#include "support/Signals.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace merw::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < juce::jmin (a.getHeight(), b.getHeight()); ++y)
        for (int x = 0; x < juce::jmin (a.getWidth(), b.getWidth()); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return count;
}

// Plays the signal in host blocks, both channels alike, at most 16 ms of audio ahead
// of the editor's ticks, so audio and ticks interleave however slow an instrumented
// build paints.
void playAlongTicks (MerrowProcessor& processor, const std::vector<float>& signal, const std::atomic<int>& ticks,
                     std::atomic<int>& blocksDone)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const double blocksPerTick = 0.016 * rate / blockSize;
    for (size_t pos = 0; pos + blockSize <= signal.size(); pos += blockSize)
    {
        while ((double) blocksDone.load() > (ticks.load() + 1) * blocksPerTick)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, signal.data() + pos, blockSize);
        {
            const juce::ScopedLock lock (processor.getCallbackLock());
            processor.processBlock (buffer, midi);
        }
        ++blocksDone;
    }
}
} // namespace

using EditorThreads = PreparedProcessorTest;

TEST_F (EditorThreads, PhraseShowsInTheDisplaysWhileItPlays)
{
    setRaw ("tuneOn", 1.0f);
    setRaw ("harmOn", 1.0f);
    setRaw ("hv1On", 1.0f);
    processor.releaseResources();
    processor.prepareToPlay (rate, blockSize);

    // About two seconds: three sung notes with breaths between them, peak near -10 dBFS.
    const auto melody = renderMelody ({ { 57.0, 0.5, 0.1 }, { 60.3, 0.6, 0.1, 40.0 }, { 64.0, 0.5, 0.2 } }, rate,
                                      Timbre::vowel(), 0.3f, 0.01f);
    const double signalPeakDb = toDb (peak (melody.signal));

    auto editor = std::unique_ptr<MerrowEditor> (dynamic_cast<MerrowEditor*> (processor.createEditorIfNeeded()));
    ASSERT_NE (editor, nullptr);
    editor->setSize (720, 390); // the smallest window paints fastest under instrumentation
    editor->setVisible (true);
    editor->addToDesktop (0);
    ASSERT_TRUE (editor->isShowing()) << "the editor tests need a display (Xvfb)";
    auto& panel = editor->getMainPanel();
    panel.showPage (1);
    auto& eq = panel.getEqDisplay();
    for (int i = 0; i < 5; ++i)
        panel.refresh();
    const auto eqBefore = eq.createComponentSnapshot (eq.getLocalBounds());

    std::atomic<int> blocks { 0 }, ticks { 0 };
    std::atomic<bool> finished { false };
    std::thread audio ([&]
    {
        playAlongTicks (processor, melody.signal, ticks, blocks);
        finished = true;
    });

    // The message loop: the editor's own timer runs, and the loop ticks it every 16 ms
    // as well, counting the ticks the audio thread paces itself by; a parameter moves
    // halfway.
    float loudestPeakDb = -100.0f;
    int64_t framesAtHalf = -1;
    auto nextTick = std::chrono::steady_clock::now();
    while (! finished.load())
    {
        pumpMessages();
        if (std::chrono::steady_clock::now() >= nextTick)
        {
            editor->timerCallback();
            ++ticks;
            nextTick += std::chrono::milliseconds (16);
        }
        loudestPeakDb = juce::jmax (loudestPeakDb, panel.getMeters().getInputPeakDb());
        if (framesAtHalf < 0 && blocks.load() * blockSize > (int) melody.signal.size() / 2)
        {
            framesAtHalf = panel.getPitchDisplay().getFrameCount();
            setRaw ("tuneKey", 2.0f);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    audio.join();
    pumpMessages();
    panel.refresh();

    const auto frames = panel.getPitchDisplay().getFrameCount();
    EXPECT_GT (frames, (int64_t) (0.5 * melody.signal.size() / 256.0)) << "frames every 256 samples while tracking";
    EXPECT_GT (framesAtHalf, 0) << "frames arrive while the phrase plays";
    EXPECT_LT (framesAtHalf, frames);
    EXPECT_NEAR (loudestPeakDb, signalPeakDb, 1.5) << "the IN meter's held peak is the input's";
    EXPECT_GT (panel.getMeters().getOutputLevelDb(), -100.0f);
    EXPECT_GT (differingPixels (eqBefore, eq.createComponentSnapshot (eq.getLocalBounds())), 500)
        << "the spectrum behind the EQ curve shows the voice";

    editor.reset();
    EXPECT_FALSE (processor.livePitchShown.load());
}

} // namespace merw::test
