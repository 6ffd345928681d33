// merrow_soak: drives MerrowProcessor for a long time as hosts and users do and
// checks every block. Usage:
//   merrow_soak --minutes-of-audio M --seed S [--report FILE]
// Every decision comes from the seed, so a run with the same seed replays the same
// blocks; a finding prints the seed, the block index and the settings.

#include "CpuWatch.h"
#include "SoakInput.h"

#include "plugin/MerrowProcessor.h"
#include "plugin/Presets.h"
#include "support/AllocationGuard.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace merw::soak
{
namespace
{

// The index of a rate goes into the CPU key in runBlock(), which leaves room for eight entries;
// more would make keys collide.
constexpr std::array<double, 6> sampleRates { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };
// The audio buffer is allocated at this size once, so no session may ask for a larger block. Its
// ilogb is 13, which fits the 16 size classes of the CPU key.
constexpr int maxHostBlock = 8192;
// Further findings of a kind are still counted and still fail the run, but are not printed.
constexpr int detailedFindingsPerKind = 5;
// 0.015 * 192000 + 1 = 2881, the same sum as fadeSamples in checkBlock() at the highest rate; a
// higher rate in the table would need a larger value here.
constexpr int64_t maxFadeSamples = 2881; // the bypass crossfade at 192 kHz, plus one

// The values index the findings array and count gives its size, so count must stay last.
enum class FindingKind
{
    nonFinite,
    aboveCeiling,
    allocation,
    lock,
    wait,
    cpu,
    count
};

const char* findingName (FindingKind kind)
{
    switch (kind)
    {
        case FindingKind::nonFinite:    return "non-finite output";
        case FindingKind::aboveCeiling: return "sample above the limiter ceiling";
        case FindingKind::allocation:   return "allocation in processBlock";
        case FindingKind::lock:         return "lock in processBlock";
        case FindingKind::wait:         return "wait in processBlock";
        // The factor and the number of groups are written out here and must follow
        // CpuWatch::limitRatio and its rule for sustained.
        case FindingKind::cpu:          return "CPU over 4x the median, two groups in a row";
        case FindingKind::count:        break;
    }
    return "?";
}

struct Options
{
    double minutesOfAudio = 0.0;
    uint64_t seed = 0;
    std::string reportPath;
};

// Reads name and value pairs, in which a repeated option replaces the earlier one. Returns nothing
// for an unknown name, a name without a value, or when the minutes or the seed are missing or
// malformed.
std::optional<Options> parseOptions (int argc, char** argv)
{
    Options options;
    bool haveMinutes = false, haveSeed = false;
    std::vector<std::string> args (argv + 1, argv + argc);
    for (size_t i = 0; i + 1 < args.size(); i += 2)
    {
        const std::string name = args[i], value = args[i + 1];
        char* end = nullptr;
        if (name == "--minutes-of-audio")
        {
            options.minutesOfAudio = std::strtod (value.c_str(), &end);
            // The end test refuses trailing text such as "10x"; an empty value parses as 0 and
            // fails the second test.
            haveMinutes = *end == 0 && options.minutesOfAudio > 0.0;
        }
        else if (name == "--seed")
        {
            options.seed = std::strtoull (value.c_str(), &end, 10);
            // An empty value also leaves end at a terminator, so it needs its own test, as 0 is a
            // valid seed.
            haveSeed = *end == 0 && ! value.empty();
        }
        else if (name == "--report")
            options.reportPath = value;
        else
            return std::nullopt;
    }
    // The loop steps over pairs and stops before a lone last argument, which the odd count catches
    // here.
    if (args.size() % 2 != 0 || ! haveMinutes || ! haveSeed)
        return std::nullopt;
    return options;
}

// A host's transport: a tempo that sometimes changes, sometimes none at all.
class SoakPlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        // Without a tempo the whole position is missing, not just its bpm, so the processor has to
        // cope with having no transport information.
        if (! hasTempo)
            return {};
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (true);
        return info;
    }

    bool hasTempo = true;
    double bpm = 120.0;
};

// How a session automates its parameters.
enum class Automation
{
    none,
    sparse,       // a few parameters jump or ramp now and then; switches flip rarely
    everyBlock    // every parameter gets a new random value on every block
};

// A linear move over a number of blocks, in normalised parameter values. blocksLeft counts down to
// 0, and blocks keeps the full length so that automate() can work out how far the move has come.
struct Ramp
{
    float from = 0.0f, to = 0.0f;
    int blocksLeft = 0, blocks = 0;
};

// Runs one processor through a chain of sessions until the audio target is reached. Each session
// draws a layout, rate and block plan, prepares, then repeats runBlock(): events, automation, MIDI
// and input first, then the guarded and timed process call, then the checks. Parameters, held
// notes, saved states and the bypass flag carry over from one session to the next, so a finding
// can depend on earlier sessions.
class SoakRun
{
public:
    explicit SoakRun (const Options& o) : options (o), random (o.seed)
    {
        processor.setPlayHead (&playHead);
        // "mode" is left out because hostEvents() switches it itself, together with the update the
        // processor then has to run.
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                if (ranged->paramID != "mode")
                    automated.push_back (ranged);
        // Ramps run parallel to automated: the same index means the same parameter.
        ramps.resize (automated.size());
        modeParameter = processor.parameters.getParameter ("mode");
        limOn = processor.parameters.getRawParameterValue ("limOn");
        limCeiling = processor.parameters.getRawParameterValue ("limCeiling");
        // The switches of the costliest parts; with the compressor's multiband mode and
        // the engine mode they key the CPU medians.
        switchIds = { "tuneOn", "harmOn", "sculptOn", "dblOn", "modOn", "dlyOn", "revOn" };
        for (const auto* id : switchIds)
            switchValues.push_back (processor.parameters.getRawParameterValue (id));
        compMode = processor.parameters.getRawParameterValue ("compMode");
        midi.ensureSize (8192);
        // Allocated once at the largest size; runBlock() wraps the part a block needs.
        buffer.setSize (2, maxHostBlock);
    }

    // Returns the exit code of the program: 0 with no findings, 1 with any.
    int run()
    {
        const double targetSeconds = options.minutesOfAudio * 60.0;
        const auto wallStart = std::chrono::steady_clock::now();
        double nextProgress = 60.0;
        while (audioSeconds < targetSeconds)
        {
            startSession();
            // The target only cuts the last session short and takes no part in the random draws,
            // so a longer run with the same seed starts with the same blocks. The last block may
            // run past the end.
            const double sessionEnd = audioSeconds + std::min (targetSeconds - audioSeconds, sessionSeconds);
            while (audioSeconds < sessionEnd)
            {
                runBlock();
                // One line per minute of audio, not of wall time. The longest block is 8192 /
                // 22050 = 0.37 s, so no block passes two marks.
                if (audioSeconds >= nextProgress)
                {
                    const double wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
                    std::printf ("[soak seed %llu] %.1f of %.1f audio minutes, %lld blocks, %lld findings, %.0f s wall\n",
                                 (unsigned long long) options.seed, audioSeconds / 60.0, options.minutesOfAudio,
                                 (long long) blockIndex, (long long) totalFindings(), wall);
                    std::fflush (stdout);
                    nextProgress += 60.0;
                }
            }
            // The next startSession() may change the bus layout, which it does only while the
            // processor is released.
            processor.releaseResources();
        }
        wallSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
        writeSummary();
        return totalFindings() == 0 ? 0 : 1;
    }

private:
    // All choices go through this one engine, so the order of the calls is part of a replay: one
    // more draw anywhere changes everything after it. The algorithms of the distributions are left
    // to the standard library, so a replay needs the same one.
    double unit() { return std::uniform_real_distribution<double> (0.0, 1.0) (random); }
    int uniformInt (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (random); }
    bool chance (double p) { return unit() < p; }
    // Log-uniform integer in [lo, hi].
    int logUniform (int lo, int hi)
    {
        // Needs lo of at least 1. For 1 to 64, a draw of 0.5 gives 65^0.5 = 8.06, so 8: small
        // sizes come up as often as large ones. The hi + 1 gives hi its own share, and the clamp
        // catches rounding at the top.
        return std::clamp ((int) std::floor (lo * std::pow ((double) (hi + 1) / lo, unit())), lo, hi);
    }

    //==============================================================================
    // A host session: a layout, a rate and a maximum block, prepared once.
    void startSession()
    {
        ++sessionIndex;
        // The bus layout changes only while released, as hosts do it.
        numChannels = chance (0.2) ? 1 : 2;
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        // If the layout is refused, the processor keeps its own, and the blocks must have that
        // many channels.
        if (! processor.setBusesLayout (layout))
            numChannels = processor.getTotalNumOutputChannels();
        ++covered[numChannels == 1 ? "mono sessions" : "stereo sessions"];

        sampleRate = sampleRates[(size_t) uniformInt (0, (int) sampleRates.size() - 1)];
        // Mostly the usual host buffers; sometimes a small maximum that is then sent.
        maxBlock = chance (0.2) ? logUniform (1, 64) : logUniform (32, maxHostBlock);
        const double policy = unit();
        // Policy 0 always sends the maximum block, 1 draws a new size for each block, and 2
        // repeats fixedBlock. They get 40, 40 and 20 percent of the sessions.
        blockPolicy = policy < 0.4 ? 0 : (policy < 0.8 ? 1 : 2);
        fixedBlock = logUniform (1, maxBlock);

        const double style = unit();
        automation = style < 0.15 ? Automation::everyBlock : (style < 0.3 ? Automation::none : Automation::sparse);
        // The chance per block for each parameter, log-uniform from 0.001 to 0.05.
        automationRate = 0.001 * std::pow (50.0, unit());
        // Tiny blocks cost far more per sample: such sessions are kept short.
        const bool tinyBlocks = maxBlock < 32 || (blockPolicy == 2 && fixedBlock < 32);
        sessionSeconds = tinyBlocks ? 0.2 + 2.0 * unit() : 2.0 + 38.0 * unit();
        // Scales the rates of host events and MIDI for the session, log-uniform from 0.3 to 9.
        eventIntensity = 0.3 * std::pow (30.0, unit());
        playHead.hasTempo = chance (0.8);
        playHead.bpm = 20.0 + 280.0 * unit();

        prepare();
    }

    void prepare()
    {
        // Sets the rate and block size the processor reports, so that its getters already agree
        // with the arguments when prepareToPlay() runs.
        processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);
        processor.prepareToPlay (sampleRate, maxBlock);
        ++covered["prepares"];
        // A bypass crossfade cut by the prepare goes on at the new rate's speed.
        if (samplesSinceBypass < maxFadeSamples)
            samplesSinceBypass = 0;
        samplesSincePrepare = 0;
        // The next four blocks stay out of the CPU medians while the caches warm up.
        coldBlocks = 4;
        cpu.dropPartialGroups();
    }

    //==============================================================================
    // Message-thread work between blocks: programs, state, order, mode, bypass.
    void hostEvents()
    {
        // Rates are per second of audio, so that tiny blocks do not multiply them.
        const double blockSeconds = std::max (1, maxBlock) / sampleRate * eventIntensity;
        // With a maximum block of 480 at 48 kHz and an intensity of 1, a block counts as 0.01 s,
        // so a rate of 0.1 gives a chance of 0.001 per block. The maximum is used because the real
        // size is drawn only later; the cap keeps large blocks from firing each time.
        const auto happens = [this, blockSeconds] (double perSecond) { return chance (std::min (0.5, perSecond * blockSeconds)); };
        if (happens (0.05))
        {
            processor.setCurrentProgram (uniformInt (0, processor.getNumPrograms() - 1));
            ++covered["program changes"];
            noteEvent ("program " + std::to_string (processor.getCurrentProgram()));
        }
        if (happens (0.1))
        {
            juce::MemoryBlock chunk;
            processor.getStateInformation (chunk);
            ++covered["state saves"];
            // Keeps at most eight states; after that a new one replaces a random old one, so
            // restores can reach far back in the run.
            if (savedStates.size() < 8)
                savedStates.push_back (chunk);
            else
                savedStates[(size_t) uniformInt (0, 7)] = chunk;
        }
        if (happens (0.1) && ! savedStates.empty())
        {
            const auto index = (size_t) uniformInt (0, (int) savedStates.size() - 1);
            auto chunk = savedStates[index];
            // Now and then a chunk cut short, as a damaged session file gives.
            if (chance (0.1))
                chunk.setSize ((size_t) uniformInt (0, (int) chunk.getSize()));
            // A cut chunk can have any length down to 0 bytes, so the processor must accept empty
            // and partial data.
            processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
            // Lets the next block mark a lock finding as coming right after a restore.
            stateRestored = true;
            ++covered["state restores"];
            noteEvent ("state " + std::to_string (index) + " restored (" + std::to_string (chunk.getSize()) + " bytes)");
        }
        if (happens (0.1))
        {
            ChainOrder order = defaultChainOrder;
            std::shuffle (order.begin(), order.end(), random);
            processor.setChainOrder (order);
            ++covered["order changes"];
        }
        if (happens (0.03))
        {
            // The mode is not automatable: the user switches it and the processor
            // re-prepares on the message thread; some hosts then restart processing.
            modeParameter->setValueNotifyingHost (modeParameter->getValue() > 0.5f ? 0.0f : 1.0f);
            // Runs a pending asynchronous update at once, since this loop does not return to the
            // message loop that would deliver it.
            processor.handleUpdateNowIfNeeded();
            ++covered["mode switches"];
            noteEvent (std::string ("mode ") + (modeParameter->getValue() > 0.5f ? "Tracking" : "Mixing"));
            if (chance (0.5))
            {
                processor.releaseResources();
                prepare();
            }
        }
        if (happens (0.03))
            processor.reset();
        if (happens (0.15))
        {
            // Only flips the flag; runBlock() picks the process call from it, and it stays set
            // across sessions.
            hostBypassed = ! hostBypassed;
            ++covered["bypass switches"];
        }
        if (happens (0.05))
        {
            playHead.hasTempo = chance (0.8);
            playHead.bpm = 20.0 + 280.0 * unit();
        }
        // Anything the mode switch left for the message thread.
        processor.handleUpdateNowIfNeeded();
    }

    void noteEvent (const std::string& what)
    {
        lastEvent = "block " + std::to_string (blockIndex) + ": " + what;
        // Leaves at least the next block out of the CPU medians, as the work an event triggers
        // would distort them. The max keeps a longer warm-up set by prepare().
        coldBlocks = std::max (coldBlocks, 1);
    }

    // Parameter automation as the host applies it before the block; true when anything moved.
    bool automate()
    {
        bool moved = false;
        // Notifies only on a real change, so moved is true just when a value differs from before.
        // The CPU key uses it to keep blocks with parameter changes apart.
        const auto setValue = [&moved] (juce::RangedAudioParameter* p, float v)
        {
            if (p->getValue() != v)
            {
                p->setValueNotifyingHost (v);
                moved = true;
            }
        };
        // Gives each end of the range a tenth of the draws, as a plain uniform draw would hardly
        // ever hit 0 or 1 exactly.
        const auto randomValue = [this]
        {
            const double r = unit();
            return r < 0.1 ? 0.0f : (r < 0.2 ? 1.0f : (float) unit());
        };

        if (automation == Automation::everyBlock)
        {
            for (auto* p : automated)
                setValue (p, randomValue());
            return moved;
        }
        if (automation == Automation::none)
            return false;

        // Switches flip about every 20 s of audio each, so that a configuration lasts
        // long enough for its CPU median to warm up; other parameters move at the session's rate.
        const double switchChance = std::min (0.5, 0.05 * maxBlock / sampleRate);
        for (size_t i = 0; i < automated.size(); ++i)
        {
            auto& ramp = ramps[i];
            if (automated[i]->isBoolean())
            {
                if (chance (switchChance))
                    setValue (automated[i], automated[i]->getValue() > 0.5f ? 0.0f : 1.0f);
            }
            else if (ramp.blocksLeft > 0)
            {
                --ramp.blocksLeft;
                // The countdown comes first, so a ramp of 4 blocks takes the steps 0.25, 0.5, 0.75
                // and 1 and ends on its target.
                const float t = 1.0f - (float) ramp.blocksLeft / (float) ramp.blocks;
                setValue (automated[i], ramp.from + (ramp.to - ramp.from) * t);
            }
            else if (chance (automationRate))
            {
                if (chance (0.5))
                    setValue (automated[i], randomValue());
                else
                    ramp = { automated[i]->getValue(), randomValue(), 0, logUniform (2, 200) };
                ramp.blocksLeft = ramp.blocks;
            }
        }
        return moved;
    }

    void addMidi (int n)
    {
        // Cleared even when no event follows, or the last block's events would be sent again.
        midi.clear();
        // At most one action per block: 480 samples at 48 kHz and an intensity of 1 give a chance
        // of 0.05.
        if (! chance (std::min (0.5, 5.0 * n / sampleRate * eventIntensity)))
            return;
        const auto at = [this, n] { return uniformInt (0, std::max (0, n - 1)); };
        const int channel = uniformInt (1, 16);
        const double what = unit();
        if (what < 0.35)
        {
            // The velocity may be 0, which MIDI reads as a note-off; the note is listed as held
            // all the same, so a later note-off can arrive without a sounding note.
            const int note = uniformInt (24, 108);
            midi.addEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) uniformInt (0, 127)), at());
            heldNotes.push_back ({ channel, note });
        }
        else if (what < 0.55)
        {
            // A chord of three or four notes at one position.
            const int root = uniformInt (36, 84), pos = at();
            for (const int step : { 0, 4, 7, 11 })
                if (step < 11 || chance (0.5))
                {
                    midi.addEvent (juce::MidiMessage::noteOn (channel, root + step, (juce::uint8) uniformInt (1, 127)), pos);
                    heldNotes.push_back ({ channel, root + step });
                }
        }
        else if (what < 0.85 && ! heldNotes.empty())
        {
            // With no held notes this branch is skipped and the draw falls through to
            // all-notes-off. The count never exceeds the list, and each pass removes one entry, so
            // the index is never drawn from an empty list.
            const int count = uniformInt (1, (int) heldNotes.size());
            for (int k = 0; k < count; ++k)
            {
                const auto index = (size_t) uniformInt (0, (int) heldNotes.size() - 1);
                midi.addEvent (juce::MidiMessage::noteOff (heldNotes[index].first, heldNotes[index].second), at());
                heldNotes.erase (heldNotes.begin() + (long) index);
            }
        }
        else if (what < 0.9)
        {
            midi.addEvent (juce::MidiMessage::allNotesOff (channel), at());
            heldNotes.clear();
        }
        else if (what < 0.95)
            midi.addEvent (juce::MidiMessage::pitchWheel (channel, uniformInt (0, 16383)), at());
        else
            midi.addEvent (juce::MidiMessage::controllerEvent (channel, uniformInt (0, 127), uniformInt (0, 127)), at());
    }

    // The result lies between 1 and maxBlock, the size given to prepareToPlay().
    int nextBlockSize()
    {
        if (blockPolicy == 0)
            return maxBlock;
        if (blockPolicy == 1)
            return logUniform (1, maxBlock);
        return fixedBlock;
    }

    // The configuration part of the CPU key: the switches whose cost differs most.
    uint64_t configKey() const
    {
        uint64_t key = 0;
        // Each setting shifts the key by one bit: seven switches, the compressor mode, the engine
        // mode and the bypass make ten bits. A new bit splits the medians further, and each key
        // then takes longer to warm up.
        for (const auto* value : switchValues)
            key = key * 2 + (value->load() > 0.5f ? 1 : 0);
        key = key * 2 + (compMode->load() > 3.5f ? 1 : 0);
        key = key * 2 + (modeParameter->getValue() > 0.5f ? 1 : 0);
        key = key * 2 + (hostBypassed ? 1 : 0);
        return key;
    }

    //==============================================================================
    void runBlock()
    {
        // Events come first because they may prepare the processor again; nothing here runs inside
        // the allocation guard or the timing.
        hostEvents();
        const int n = nextBlockSize();
        const bool moved = automate();
        addMidi (n);
        input.fill (random, buffer.getArrayOfWritePointers(), numChannels, n, sampleRate);
        midiEvents += midi.getNumEvents();

        // Refers to the buffer without copying, so the processor overwrites the input in place and
        // checkBlock() reads its output.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, 0, n);
        const bool bypassedBlock = hostBypassed;
        const bool suspended = processor.isSuspended();
        // The exchange stands first so that the mark is cleared even when the block is suspended.
        const bool afterRestore = std::exchange (stateRestored, false) && ! suspended;

        // Blocks shorter than minTimedBlock are not timed: reading the thread's CPU
        // clock is a system call that would cost more than the block.
        const bool timed = n >= CpuWatch::minTimedBlock && ! suspended;
        int64_t allocations = 0, locks = 0, waits = 0;
        // Read before the clock here and after it below, so a preemption anywhere in the timed
        // stretch is seen.
        const int64_t startPreemptions = timed ? threadPreemptions() : 0;
        const int64_t startNs = timed ? threadCpuNs() : 0;
        if (suspended)
            block.clear();
        else
        {
            // The guard covers only the process call, and its counts are read before the scope
            // ends; the strings built for a report allocate and must stay outside.
            test::AllocationGuard guard;
            if (bypassedBlock)
                processor.processBlockBypassed (block, midi);
            else
                processor.processBlock (block, midi);
            // Freeing memory counts as well, since it can block the audio thread just as
            // allocating can.
            allocations = guard.allocations() + guard.deallocations();
            locks = guard.locks();
            waits = guard.waits();
        }
        const int64_t ns = timed ? threadCpuNs() - startNs : 0;
        const bool preempted = timed && threadPreemptions() != startPreemptions;

        // Comes before the counters below move on, so that a report names this block and the fade
        // test counts from the block's first sample.
        checkBlock (block, n, bypassedBlock, afterRestore, allocations, locks, waits);
        if (coldBlocks > 0)
            --coldBlocks;
        else if (timed)
        {
            // Packs the configuration, 3 bits of rate index, 4 bits of size class and the moved
            // flag. With configuration 0, 48 kHz (index 2), 512 samples (class 9) and nothing
            // moved, the key is (2 * 16 + 9) * 2 = 82. Sizes from 512 to 1023 share a class. The
            // search always finds the rate, as it was copied from the same table.
            const uint64_t key = ((configKey() * 8 + (uint64_t) std::distance (sampleRates.begin(),
                                   std::find (sampleRates.begin(), sampleRates.end(), sampleRate))) * 16
                                  + (uint64_t) std::ilogb ((double) n)) * 2 + (moved ? 1 : 0);
            const auto result = cpu.add (key, ns, n, preempted);
            if (result.measured && result.ratio >= worstCpuRatio)
            {
                worstCpuRatio = result.ratio;
                worstCpuBlock = "block " + std::to_string (blockIndex) + ", " + std::to_string ((int) sampleRate) + " Hz, "
                                + std::to_string (n) + " samples, input " + inputKindName (input.kind);
            }
            if (result.sustained)
                report (FindingKind::cpu, "per-sample CPU " + std::to_string (result.ratio)
                                              + " times the median for a second group in a row (block of "
                                              + std::to_string (n) + ")");
        }

        // Counts samples since the last bypassed block ended, which is what places the crossfade
        // back.
        samplesSinceBypass = bypassedBlock ? 0 : samplesSinceBypass + n;
        samplesSincePrepare += n;
        audioSeconds += n / sampleRate;
        ++blockIndex;
    }

    void checkBlock (const juce::AudioBuffer<float>& block, int n, bool bypassedBlock, bool afterRestore,
                     int64_t allocations, int64_t locks, int64_t waits)
    {
        // These three are reported independently of the samples, so one block can give several
        // kinds of finding.
        if (allocations > 0)
            report (FindingKind::allocation, std::to_string (allocations) + " allocations/deallocations");
        if (locks > 0)
            report (FindingKind::lock, std::to_string (locks) + " mutex locks" + (afterRestore ? " (first block after a state restore)" : ""));
        if (waits > 0)
            report (FindingKind::wait, std::to_string (waits) + " condition waits");

        // With the limiter on, the output is clamped to the ceiling of the block's
        // settings, from the first sample after a prepare or a state load. Only the
        // host bypass passes the input past it: while bypassed and during the
        // crossfade back, which lasts round(15 ms * rate) samples.
        const int fadeSamples = (int) std::lround (0.015 * sampleRate) + 1;
        // The settings are read after the block has run, which is sound because only the steps
        // before the process call change them here.
        const bool limited = limOn->load() > 0.5f && ! bypassedBlock;
        // Counts only blocks checked from their first sample on; one that is partly inside the
        // fade is left out although its end is checked.
        covered["blocks checked against the ceiling"] += limited && samplesSinceBypass >= fadeSamples;
        // The parameter is in dB: -6 gives about 0.501. The small factor allows for rounding in
        // float.
        const double ceiling = std::pow (10.0, limCeiling->load() / 20.0) * (1.0 + 1.0e-6);
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
        {
            const float* y = block.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
            {
                // Must come before the ceiling test: a comparison with NaN is false, so NaN would
                // slip through there, and an infinity would be filed as the wrong kind. The return
                // limits a block to one finding from its samples.
                if (! std::isfinite (y[i]))
                {
                    report (FindingKind::nonFinite, "channel " + std::to_string (ch) + " sample " + std::to_string (i)
                                                        + " is " + std::to_string (y[i]));
                    return;
                }
                // At 48 kHz the fade takes 721 samples; with 512 already passed since the bypass,
                // checking starts at sample 209 of this block.
                if (limited && samplesSinceBypass + i >= fadeSamples && std::abs (y[i]) > ceiling)
                {
                    report (FindingKind::aboveCeiling,
                            "channel " + std::to_string (ch) + " sample " + std::to_string (i) + " = "
                                + std::to_string (y[i]) + ", ceiling " + std::to_string (limCeiling->load()) + " dB");
                    return;
                }
            }
        }
    }

    //==============================================================================
    void report (FindingKind kind, const std::string& what)
    {
        // Counted before the limit is tested, so the totals stay complete when the details stop.
        auto& count = findings[(size_t) kind];
        ++count;
        if (count > detailedFindingsPerKind)
            return;

        std::ostringstream text;
        text << "FINDING " << findingName (kind) << ": " << what << "\n"
             << "  replay: merrow_soak --seed " << options.seed << " --minutes-of-audio " << options.minutesOfAudio
             << "  (block " << blockIndex << ", session " << sessionIndex << ", " << audioSeconds / 60.0
             << " audio minutes in)\n"
             << "  session: " << sampleRate << " Hz, " << (numChannels == 1 ? "mono" : "stereo") << ", max block "
             << maxBlock << ", " << samplesSincePrepare << " samples since prepare, host bypass "
             << (hostBypassed ? "on" : "off") << ", " << (modeParameter->getValue() > 0.5f ? "Tracking" : "Mixing")
             << ", order " << chainOrderToString (processor.getChainOrder()) << ", tempo "
             << (playHead.hasTempo ? std::to_string (playHead.bpm) : std::string ("none")) << "\n"
             << "  input: " << inputKindName (input.kind) << " at " << input.level
             << (input.silentRight ? " (right silent)" : "") << "; last event: " << lastEvent << "\n"
             << "  settings:";
        // Lists only parameters away from their default, compared as normalised values, to keep
        // the text short.
        for (auto* p : automated)
            if (std::abs (p->getValue() - p->getDefaultValue()) > 1.0e-6f)
                text << " " << p->paramID << "=" << p->getCurrentValueAsText();
        text << "\n";
        std::fputs (text.str().c_str(), stdout);
        // Flushed at once, so the finding is not lost if the process dies later in a long run.
        std::fflush (stdout);
        findingText += text.str();
    }

    int64_t totalFindings() const
    {
        // The type of the start value is the type of the sum, so it has to be 64 bits wide.
        return std::accumulate (findings.begin(), findings.end(), (int64_t) 0);
    }

    void writeSummary()
    {
        std::ostringstream text;
        text << "merrow_soak seed " << options.seed << ": " << audioSeconds / 60.0 << " audio minutes, " << blockIndex
             << " blocks, " << sessionIndex << " sessions, " << wallSeconds << " s wall\n";
        // Kinds without findings are printed too, with 0.
        for (int k = 0; k < (int) FindingKind::count; ++k)
            text << "  " << findingName ((FindingKind) k) << ": " << findings[(size_t) k] << "\n";
        text << "  covered:";
        for (const auto& [what, count] : covered)
            text << " " << what << " " << count << ",";
        text << " NaN/Inf input samples " << input.nonFiniteSamples << ", MIDI events " << midiEvents << "\n";
        text << "  worst CPU ratio to the median: " << cpu.worstRatio << " over " << cpu.comparisons
             << " measured groups (" << cpu.droppedGroups << " dropped: preempted), at " << worstCpuBlock << "; "
             << cpu.singleSpikes << " single groups over 4x\n";
        text << (totalFindings() == 0 ? "PASS" : "FAIL") << "\n";
        std::fputs (text.str().c_str(), stdout);
        if (! options.reportPath.empty())
        {
            std::ofstream file (options.reportPath);
            // The report file holds the summary first and then the detailed findings, which were
            // already printed as they came up.
            file << text.str() << findingText;
        }
    }

    Options options;
    std::mt19937_64 random;
    MerrowProcessor processor;
    SoakPlayHead playHead;
    SoakInput input;
    CpuWatch cpu;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    // Channel and note number of each note-on not yet released; the same pair may be listed more
    // than once.
    std::vector<std::pair<int, int>> heldNotes;
    std::vector<juce::RangedAudioParameter*> automated;
    std::vector<Ramp> ramps;
    std::vector<const char*> switchIds;
    // Points into values owned by the processor, as do the parameter pointers around it, so they
    // are valid only while it lives.
    std::vector<std::atomic<float>*> switchValues;
    juce::RangedAudioParameter* modeParameter = nullptr;
    std::atomic<float>* limOn = nullptr;
    std::atomic<float>* limCeiling = nullptr;
    std::atomic<float>* compMode = nullptr;
    std::vector<juce::MemoryBlock> savedStates;

    int numChannels = 2;
    double sampleRate = 48000.0;
    int maxBlock = 512, fixedBlock = 512, blockPolicy = 0;
    Automation automation = Automation::sparse;
    double automationRate = 0.01;
    double sessionSeconds = 10.0;
    double eventIntensity = 1.0;
    bool hostBypassed = false;
    bool stateRestored = false;
    // Far above any fade length, so the ceiling is checked from the very first block, before any
    // bypass has happened.
    int64_t samplesSinceBypass = 1 << 30;
    int64_t samplesSincePrepare = 0;
    // Blocks still to be kept out of the CPU medians; runBlock() counts it down even for blocks
    // that are not timed.
    int coldBlocks = 0;
    std::string lastEvent = "none";

    double audioSeconds = 0.0, wallSeconds = 0.0;
    int64_t blockIndex = 0, sessionIndex = 0;
    std::array<int64_t, (size_t) FindingKind::count> findings {};
    std::string findingText;
    // Ordered by name, so summaries of different runs list their counts in the same order.
    std::map<std::string, int64_t> covered;
    int64_t midiEvents = 0;
    // Kept beside the watch's own worst ratio to tie it to the block described in worstCpuBlock.
    double worstCpuRatio = 0.0;
    std::string worstCpuBlock = "none";
};

} // namespace
} // namespace merw::soak

// Exits with 0 for a pass, 1 for findings and 2 for wrong arguments, so a script can tell a failed
// run from one that never started.
int main (int argc, char** argv)
{
    const auto options = merw::soak::parseOptions (argc, argv);
    if (! options)
    {
        std::fprintf (stderr, "usage: merrow_soak --minutes-of-audio M --seed S [--report FILE]\n");
        return 2;
    }
    // Must be declared before the run, so that JUCE is set up before the processor is built and
    // shut down only after it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    merw::soak::SoakRun run (*options);
    return run.run();
}
