/*
 * Acts as an offline host: it feeds an input through an audio processor block by block and
 * measures what comes out. Renderer::prepare agrees on the channel layout and records latency and
 * tail, and run depends on those figures, so it must follow a successful prepare with the same
 * input. For each block, run reads the input, processes it, cuts the latency from the front,
 * passes the rest to the optional writer and reports progress. RenderInput hides whether samples
 * come from a file or from memory, and the play head moves on with each processed block.
 */
#include "Renderer.h"

#include <cmath>
#include <ctime>

namespace merw
{
namespace
{

// Counts the calling thread only: waiting is not included, nor is work a plug-in does on threads
// of its own.
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

// The largest absolute sample value over the first channels of the range; the buffer must have at
// least that many channels.
float peakOf (const juce::AudioBuffer<float>& buffer, int channels, int start, int n)
{
    float peak = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        peak = std::max (peak, buffer.getMagnitude (ch, start, n));
    return peak;
}

// Replaces non-finite samples in both output channels by 0; returns how many there were.
juce::int64 zeroNonFinite (juce::AudioBuffer<float>& buffer, int start, int n)
{
    juce::int64 count = 0;
    for (int ch = 0; ch < 2; ++ch)
    {
        // Cleaned in place, so the peak and the file both see the zeros. Channels count
        // separately: a frame with NaN on both sides adds 2.
        auto* data = buffer.getWritePointer (ch, start);
        for (int i = 0; i < n; ++i)
        {
            if (! std::isfinite (data[i]))
            {
                data[i] = 0.0f;
                ++count;
            }
        }
    }
    return count;
}

} // namespace

// Must be called before getPosition(), which divides by the rate. The position goes back to 0, so
// each run starts at the beginning of the timeline.
void RenderPlayHead::start (double rate, double tempo)
{
    sampleRate = rate;
    bpm = tempo;
    samplePosition = 0;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> RenderPlayHead::getPosition() const
{
    // Worked example at 48000 Hz and 120 bpm: sample 240000 is 5 s or 10 beats, the bar began at
    // beat 8, and the bar count is 2.
    const double seconds = (double) samplePosition / sampleRate;
    const double beats = seconds * bpm / 60.0;
    const double barStart = 4.0 * std::floor (beats / 4.0);

    PositionInfo info;
    info.setTimeInSamples (samplePosition);
    info.setTimeInSeconds (seconds);
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setPpqPosition (beats);
    info.setPpqPositionOfLastBarStart (barStart);
    info.setBarCount ((juce::int64) (barStart / 4.0));
    info.setEditOriginTime (0.0);
    info.setIsPlaying (true);
    return info;
}

// The members describing the input are set only after every check has passed; each failed check
// returns its own one-line message.
juce::Result RenderInput::openFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (! file.existsAsFile())
        return juce::Result::fail (file.isDirectory() ? "input '" + path + "' is a folder, not an audio file"
                                                      : "input file '" + path + "' does not exist");
    if (! file.hasReadAccess())
        return juce::Result::fail ("input file '" + path + "' cannot be read (permission denied)");

    formats.registerBasicFormats();
    // Read through a large buffer: the readers ask for a few hundred bytes at a time.
    constexpr int readBufferBytes = 1 << 16;
    // The buffered stream takes ownership of the released file stream. If the file cannot be
    // opened, reader stays null and the check below reports it.
    if (auto stream = file.createInputStream())
        reader.reset (formats.createReaderFor (std::make_unique<juce::BufferedInputStream> (stream.release(), readBufferBytes, true)));
    if (reader == nullptr)
        return juce::Result::fail ("input file '" + path + "' is not a readable WAV, AIFF or FLAC file");

    if (reader->numChannels < 1 || reader->numChannels > 2)
        return juce::Result::fail ("input file '" + path + "' has " + juce::String (reader->numChannels)
                                   + " channels; only mono and stereo are supported");
    // Written as a negated range so that a NaN rate, which fails both comparisons, is rejected
    // too.
    if (! (reader->sampleRate >= 8000.0 && reader->sampleRate <= 384000.0))
        return juce::Result::fail ("input file '" + path + "' has an unsupported sample rate ("
                                   + juce::String (reader->sampleRate) + " Hz)");
    if (reader->lengthInSamples <= 0)
        return juce::Result::fail ("input file '" + path + "' contains no audio");

    sampleRate = reader->sampleRate;
    numChannels = (int) reader->numChannels;
    length = reader->lengthInSamples;
    return juce::Result::ok();
}

void RenderInput::useSamples (std::vector<float> monoSamples, double rate)
{
    // read() picks its source by whether a reader exists, so dropping it switches the input to the
    // samples in memory.
    reader.reset();
    samples = std::move (monoSamples);
    sampleRate = rate;
    numChannels = 1;
    length = (juce::int64) samples.size();
}

// Fills two channels whatever the source, so dest needs at least two channels and n samples. Past
// the end it delivers silence: with a length of 1000, pos 768 and n 512, 232 samples are read and
// 280 stay zero. Further on the clamp gives 0 and nothing is read, which is how the latency and
// tail are flushed out.
void RenderInput::read (juce::AudioBuffer<float>& dest, juce::int64 pos, int n)
{
    dest.clear (0, n);
    const auto available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) n, length - pos);
    if (available <= 0)
        return;

    if (reader != nullptr)
    {
        reader->read (&dest, 0, available, pos, true, true);
        if (numChannels == 1)
            dest.copyFrom (1, 0, dest, 0, 0, available);
    }
    else
    {
        dest.copyFrom (0, 0, samples.data() + pos, available);
        dest.copyFrom (1, 0, samples.data() + pos, available);
    }
}

// Starts from a fresh result, then negotiates the buses before prepareToPlay, because a layout has
// to be settled before the processor is activated.
juce::Result Renderer::prepare (juce::AudioProcessor& processor, const RenderInput& input, const RenderSettings& settingsIn)
{
    settings = settingsIn;
    result = {};
    result.inputChannels = input.getNumChannels();

    const auto stereo = juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : stereo);
    layout.outputBuses.add (stereo);

    // A mono file goes in through a mono input bus when the plug-in takes one;
    // otherwise it is copied to both channels of a stereo bus.
    if (! processor.setBusesLayout (layout))
    {
        layout.inputBuses.set (0, stereo);
        if (! processor.setBusesLayout (layout))
            return juce::Result::fail ("the plug-in accepts neither a mono nor a stereo input with a stereo output");
    }
    // Asks the processor what it ended up with, so a mono input that fell back to a stereo bus is
    // not reported as mono.
    result.monoLayout = processor.getTotalNumInputChannels() == 1;

    // Set before prepareToPlay so that the plug-in already knows it is rendering offline when it
    // prepares.
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (input.getSampleRate(), settings.blockSize);
    processor.prepareToPlay (input.getSampleRate(), settings.blockSize);

    // A VST3 host asks for the latency before it activates the plug-in, and the
    // plug-in only knows it once activated; its report of the change arrives
    // later from the plug-in's own message thread. Preparing a second time
    // reads the latency the first preparation settled, as a DAW's re-prepare would.
    if (dynamic_cast<juce::AudioPluginInstance*> (&processor) != nullptr)
    {
        processor.releaseResources();
        processor.prepareToPlay (input.getSampleRate(), settings.blockSize);
    }

    // A negative latency is treated as 0, since run uses this value as the number of output
    // samples to skip.
    result.latencySamples = std::max (0, processor.getLatencySamples());
    const double tail = processor.getTailLengthSeconds();
    // An unbounded or absurd tail is capped: one minute is more than any reverb here.
    result.tailSeconds = std::isfinite (tail) ? juce::jlimit (0.0, 60.0, tail) : 60.0;
    // For example, a tail of 2.5 s at 48000 Hz is 120000 samples.
    result.tailSamples = (juce::int64) std::llround (result.tailSeconds * input.getSampleRate());
    return juce::Result::ok();
}

// Failures leave the loop with a break instead of returning, so the processor is released and
// loses its play head on every path. The block size must be positive, because the position
// advances by it.
juce::Result Renderer::run (juce::AudioProcessor& processor, RenderInput& input, juce::AudioFormatWriter* writer)
{
    const int block = settings.blockSize;
    const juce::int64 inputLength = input.getLength();
    const juce::int64 skip = settings.compensate ? result.latencySamples : 0;
    const juce::int64 tail = settings.includeTail ? result.tailSamples : 0;
    // With 48000 input samples, a latency of 1024 and a tail of 24000, compensation processes
    // 73024 samples, drops the first 1024 and keeps 72000. Without it exactly the input length is
    // processed: the delay stays at the front and no tail is added.
    const juce::int64 total = settings.compensate ? inputLength + result.latencySamples + tail : inputLength;
    // At least two channels, because keepOutput reads channels 0 and 1, and more when the
    // processor's buses need them.
    const int channels = std::max (2, std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels()));

    buffer.setSize (channels, block);
    inputBlock.setSize (2, block);
    // No percentage equals -1, so the first report goes out even at 0 %.
    lastPercent = -1;
    juce::Result outcome = juce::Result::ok();

    playHead.start (input.getSampleRate(), settings.bpm);
    processor.setPlayHead (&playHead);

    // Measured once around the loop: a thread-CPU clock read is a system call,
    // which per block would cost more than a small block's processing.
    const double cpuStart = threadCpuSeconds();
    for (juce::int64 pos = 0; pos < total; pos += block)
    {
        // Checked between blocks, so a block that has begun is still finished. The flag is
        // optional.
        if (cancelled != nullptr && cancelled->load())
        {
            outcome = juce::Result::fail ("interrupted");
            break;
        }

        // The last block may be shorter: a total of 1000 with blocks of 512 gives 512 and 488. The
        // resizes below reuse the memory allocated before the loop.
        const int n = (int) std::min ((juce::int64) block, total - pos);
        buffer.setSize (channels, n, false, false, true);
        inputBlock.setSize (2, n, false, false, true);

        processBlock (processor, input, pos, n);
        outcome = keepOutput (pos, n, skip, writer);
        if (outcome.failed())
            break;
        reportProgress (pos + n, total);
    }
    result.cpuSeconds = threadCpuSeconds() - cpuStart;

    // Read again before the release, because the latency may have changed since prepare measured
    // it.
    result.finalLatencySamples = std::max (0, processor.getLatencySamples());
    processor.releaseResources();
    // The play head belongs to this Renderer, while the processor can outlive it, so the pointer
    // must not stay behind.
    processor.setPlayHead (nullptr);
    return outcome;
}

void Renderer::processBlock (juce::AudioProcessor& processor, RenderInput& input, juce::int64 pos, int n)
{
    input.read (inputBlock, pos, n);
    // Measured on the input before the plug-in sees it, and only on the channels the source really
    // has.
    result.inputPeak = std::max (result.inputPeak, peakOf (inputBlock, input.getNumChannels(), 0, n));

    // The buffer still holds the previous block's output; clearing it gives silence to channels
    // that receive no input.
    buffer.clear();
    const int inChannels = std::min (processor.getTotalNumInputChannels(), 2);
    for (int ch = 0; ch < inChannels; ++ch)
        buffer.copyFrom (ch, 0, inputBlock, ch, 0, n);

    midi.clear();
    if (midiInput != nullptr)
        midiInput->addEventsForBlock (midi, pos, n);
    {
        // As a DAW does: hold the callback lock and output silence while suspended.
        const juce::ScopedLock lock (processor.getCallbackLock());
        // Position and sample count advance for a suspended block too, so the output keeps its
        // length and timing.
        if (processor.isSuspended())
            buffer.clear();
        else
            processor.processBlock (buffer, midi);
    }
    result.processedSamples += n;
    // Moved on only after processing, so during the call the play head shows the block's first
    // sample. The callback below runs after the lock is released.
    playHead.advance (n);
    if (afterBlock)
        afterBlock();
}

juce::Result Renderer::keepOutput (juce::int64 pos, int n, juce::int64 skip, juce::AudioFormatWriter* writer)
{
    // Drops whatever lies before skip. With skip 700 and blocks of 512, the first block ends at
    // 512 and is dropped whole; the second keeps 324 samples from offset 188.
    const juce::int64 first = std::max (pos, skip);
    const juce::int64 end = pos + n;
    if (end <= first)
        return juce::Result::ok();

    const int offset = (int) (first - pos);
    const int count = (int) (end - first);
    // Comes before the peak and the write, so neither sees NaN or infinity. Samples dropped as
    // latency are not checked or counted.
    result.nonFiniteSamples += zeroNonFinite (buffer, offset, count);
    result.outputPeak = std::max (result.outputPeak, peakOf (buffer, 2, offset, count));
    if (writer != nullptr && ! writer->writeFromAudioSampleBuffer (buffer, offset, count))
        return juce::Result::fail ("could not write the output file (disk full?)");
    // Counts the kept samples per channel, also when there is no writer.
    result.outputSamples += count;
    return juce::Result::ok();
}

void Renderer::reportProgress (juce::int64 done, juce::int64 total)
{
    // Whole percents limit the callback to at most 101 calls per run, however small the blocks
    // are. The lower bound of 1 keeps the division valid for a total of 0.
    const int percent = (int) (100 * done / std::max ((juce::int64) 1, total));
    if (onProgress && percent != lastPercent)
    {
        lastPercent = percent;
        onProgress ((double) done / (double) total);
    }
}

} // namespace merw
